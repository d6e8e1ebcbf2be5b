// The Windows program: one per settings file, its main window and its message loop.
#pragma once

namespace quenlith::win32 {

// Runs the program in the working folder until it ends; returns its exit status.
int RunProgram();

} // namespace quenlith::win32
