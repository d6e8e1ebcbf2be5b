#include "program.h"

#include "main_window.h"

#include "quenlith/frontend/design.h"
#include "quenlith/settings.h"

#include <windows.h>

#include <string>

namespace quenlith::win32 {

namespace {

// One program per settings file: two would both move from the same folder. The lock is the
// open lock file itself, shared with no one; Windows closes it when the program ends, however
// it ends, so a crashed run leaves nothing that stops the next one.
HANDLE LockSettingsFolder(bool& alreadyRunning) {
    const std::wstring name = L"." + std::filesystem::path(kSettingsFileName).wstring() + L".lock";
    HANDLE lock = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    alreadyRunning = lock == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION;
    return lock;
}

} // namespace

int RunProgram() {
    bool alreadyRunning = false;
    HANDLE lock = LockSettingsFolder(alreadyRunning);
    if (alreadyRunning) {
        ::MessageBoxW(nullptr, Widen(frontend::kAlreadyRunning).c_str(),
                      Widen(frontend::kApplicationTitle).c_str(), MB_OK);
        return 0;
    }
    // A folder that cannot take the lock cannot take the settings file either; the program runs
    // as before and says so when it saves.

    int status = 1;
    {
        MainWindow window;
        if (window.Create()) {
            window.StartUp();
            window.Show();
            MSG message;
            BOOL got;
            while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
                // Tab moves between the panel's controls, Space presses the focused one.
                if (window.FocusNext(message) || ::IsDialogMessageW(window.Handle(), &message)) {
                    continue;
                }
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            status = got == 0 ? static_cast<int>(message.wParam) : 1;
        }
    }
    if (lock != INVALID_HANDLE_VALUE) {
        ::CloseHandle(lock);
    }
    return status;
}

} // namespace quenlith::win32
