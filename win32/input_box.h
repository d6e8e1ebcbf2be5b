// The program's input prompt: a modal dialog with a prompt, OK, Cancel and one line of text.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace quenlith::win32 {

// Shows the prompt, owned by `owner` (disabled while it shows), captioned `caption`, with
// `initial` as its text, all selected. Returns the text as typed on OK or Enter; an empty text
// on Cancel, Esc, its close box, and when the program ends while it is open. Its "Browse…",
// under OK and Cancel, opens the folder chooser at `browseFrom` and puts the chosen folder,
// with its trailing "\", into the text, where it can still be edited; the chooser's Cancel
// changes nothing.
std::wstring InputBox(HWND owner, const std::wstring& prompt, const std::wstring& caption,
                      const std::wstring& initial, const std::wstring& browseFrom);

// The folder chooser: given its owner and the folder it opens at, returns the chosen folder, or
// an empty text on Cancel.
using FolderChooser = std::function<std::wstring(HWND owner, const std::wstring& start)>;
// The shell's folder chooser, showing folders only.
std::wstring ChooseFolder(HWND owner, const std::wstring& start);
// For tests: the prompts' Browse runs `chooser` instead; an empty one restores the shell's.
void SetFolderChooserForTest(FolderChooser chooser);

// `folder` with its trailing "\" (a folder ending in "/" keeps that one).
std::wstring WithTrailingSeparator(const std::wstring& folder);

// The user's Download and Music folders (Known Folders); empty when the system has none.
std::wstring DownloadsFolder();
std::wstring MusicFolder();

} // namespace quenlith::win32
