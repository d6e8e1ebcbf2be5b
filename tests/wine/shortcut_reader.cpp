// Prints what a shortcut (.lnk) holds, read as Windows reads it (IShellLink): its target, its
// working folder and its arguments, one to a line, in UTF-8. Usage: shortcut_reader FILE.lnk
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

// Asks for the size first and converts in a second call. The length -1 makes both count the
// terminator.
std::string Utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // At least one character, so that a failed conversion gives an empty text and the resize below
    // cannot go under zero.
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    // Drops the terminator: "ab" needs 3 bytes and keeps 2.
    bytes.resize(bytes.size() - 1);
    return bytes;
}

} // namespace

// Exits with 2 for wrong usage, 1 when COM or the shortcut fails, and 0 once everything is
// printed.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: shortcut_reader FILE.lnk\n", stderr);
        return 2;
    }
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    int status = 1;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    wchar_t target[MAX_PATH] = {};
    wchar_t folder[MAX_PATH] = {};
    wchar_t arguments[MAX_PATH] = {};
    // The chain stops at the first failure, so nothing is printed from a partly read shortcut.
    // SLGP_RAWPATH leaves environment variables in the target unexpanded.
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(argv[1], STGM_READ)) &&
        SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
        SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH)) &&
        SUCCEEDED(link->GetArguments(arguments, MAX_PATH))) {
        std::printf("target=%s\nfolder=%s\narguments=%s\n", Utf8(target).c_str(), Utf8(folder).c_str(),
                    Utf8(arguments).c_str());
        status = 0;
    } else {
        std::fputs("cannot read the shortcut\n", stderr);
    }
    // Either pointer may still be null after a failure. Both are released before COM is shut down.
    if (file != nullptr) {
        file->Release();
    }
    if (link != nullptr) {
        link->Release();
    }
    ::CoUninitialize();
    return status;
}
