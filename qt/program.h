// The Linux program: answers --help and --version, refuses any other command line but
// --settings-folder (which moves it into its settings folder), makes sure of a display and of
// being the only program in the working folder, then shows the main window and runs the event
// loop until the program ends.
#pragma once

namespace quenlith::qt {

// Runs the program in the working folder; returns its exit status.
int RunProgram(int argc, char* argv[]);

} // namespace quenlith::qt
