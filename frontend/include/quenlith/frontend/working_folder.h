// Where a Linux program of this project works and how it keeps a second one out: the rules that
// the desktop program and the headless one share, so that they refuse each other on one folder.
#pragma once

#include <filesystem>

namespace quenlith::frontend {

// The folder that --settings-folder works in: quenlith-helper in the user's configuration
// folder, $XDG_CONFIG_HOME or else ~/.config (an empty or relative XDG_CONFIG_HOME counts as
// unset, as the base directory rules say). Empty without a home.
std::filesystem::path SettingsFolder();

// Makes the settings folder where it is missing and works in it from here on. False, with a
// line on standard error that begins with `program`, when that fails.
bool EnterSettingsFolder(const char* program);

// One program per working folder, by a lock on the folder itself: it needs no file, so it holds
// in a read-only folder too, and the kernel drops it however the program ends. Returns false
// only when another process holds it; a folder that cannot be locked (a file system without
// such locks) leaves the lock file (LockFileName) alone to keep a second program out. Held for
// the rest of the run.
bool LockWorkingFolder();

} // namespace quenlith::frontend
