// The Windows program: one per settings file, its main window and its message loop.
#pragma once

#include <windows.h>

#include <string>

namespace quenlith::win32 {

// Runs the program in the working folder until it ends; returns its exit status.
int RunProgram();

// The name of the mutex that marks the folder at `fullPath` as taken by a running program: in
// the session's Local\ namespace, the same for every spelling of the folder that differs only in
// case, in "/" for "\" or in a trailing separator, and never longer than a name may be.
std::wstring FolderMutexName(const std::wstring& fullPath);

// The running program's main window carries a property named after its working folder's mutex
// (FolderPropertyName), by which a second start in that folder finds it.
std::wstring FolderPropertyName(const std::wstring& mutexName);
// Marks `window` as the main window of the program that holds the working folder.
void MarkFolderWindow(HWND window);
// The second start's side: finds the main window of the program in the working folder, among
// this session's windows, and asks it to bring its panel forward. True once it has answered
// that it did; false when no such window answers (an older version, one that hangs).
bool BringRunningForward();

// What keeps a second program out of the working folder for as long as it is held: a named
// mutex, which needs no file and so holds in a read-only folder too, and beside it the open
// lock file ".qnlset.dat.lock" shared with no one, which older versions hold alone. Windows
// closes both when the program ends, however it ends.
class FolderLock {
  public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes both where it can; false when another program holds either. A folder that cannot
    // take the lock file is still held by the mutex.
    bool Take();

  private:
    HANDLE mutex_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

} // namespace quenlith::win32
