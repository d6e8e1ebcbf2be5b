// The Windows program's entry point.
#include "program.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return quenlith::win32::RunProgram();
}
