/*
 * Asks for one line of text in a modal dialog whose template is built in memory. InputBox keeps a
 * Prompt on its stack and passes its address to PromptProcedure, which stores it in DWLP_USER,
 * reads the starting values from it and writes the text back on OK. Browse only changes the edit
 * control, so a chosen folder counts as an answer only once OK is pressed. The dialog's result
 * decides whether that text is returned.
 */
#include "input_box.h"

#include "win_tools.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quenlith::win32 {

namespace {

constexpr WORD kTextId = 100;
constexpr WORD kPromptId = 101;
constexpr WORD kBrowseId = 102;
// Ordinals of the system's own window classes; in an item, the word 0xFFFF says that an ordinal
// follows instead of a class name.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// An in-memory dialog template: the header, then each item on a four-byte boundary.
class DialogTemplate {
  public:
    DialogTemplate(DWORD style, short width, short height, const std::wstring& caption) {
        Put(LOWORD(style));
        Put(HIWORD(style));
        Put(0); // extended style
        Put(0);
        // The two styles take four words, so this is 4. An index stays right when the vector
        // reallocates as items are added; a pointer would not.
        countAt_ = words_.size();
        Put(0); // the number of items, counted as they are added
        Put(0); // x, y: centred by DS_CENTER
        Put(0);
        Put(static_cast<WORD>(width));
        Put(static_cast<WORD>(height));
        Put(0); // no menu
        Put(0); // the dialog class
        PutText(caption);
        // The size and face name are read only when the style has DS_SETFONT, so the caller must
        // include it; without it they would be taken for the first item.
        Put(8); // DS_SETFONT: 8 pt, the system's dialog font
        PutText(L"MS Shell Dlg");
    }

    void Add(DWORD style, short x, short y, short width, short height, WORD id, WORD windowClass,
             const std::wstring& text) {
        // The header takes 26 words plus the caption's length. A five-letter caption makes 31, so
        // one zero is added and the first item starts at word 32, byte 64.
        while (words_.size() % 2 != 0) {
            Put(0);
        }
        style |= WS_CHILD | WS_VISIBLE;
        Put(LOWORD(style));
        Put(HIWORD(style));
        Put(0);
        Put(0);
        Put(static_cast<WORD>(x));
        Put(static_cast<WORD>(y));
        Put(static_cast<WORD>(width));
        Put(static_cast<WORD>(height));
        Put(id);
        Put(0xFFFF);
        Put(windowClass);
        PutText(text);
        Put(0); // no creation data
        ++words_[countAt_];
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  private:
    void Put(WORD word) { words_.push_back(word); }
    void PutText(const std::wstring& text) {
        for (wchar_t c : text) {
            Put(static_cast<WORD>(c));
        }
        Put(0);
    }

    // Words, so that the template starts on the boundary it needs; the items' alignment is
    // counted in words from there (two to a DWORD).
    std::vector<WORD> words_;
    std::size_t countAt_ = 0;
};

// The references point at InputBox's arguments, which outlive the dialog because the call is
// modal; text is a copy of its own.
struct Prompt {
    const std::wstring& initial;
    const std::wstring& browseFrom;
    std::wstring text;
};

FolderChooser testChooser;

// The design's twips as the dialog units of the prompt's 8-pt dialog font at 96 dpi: 22.5
// twips to a unit across, 24.375 down.
short UnitsAcross(int twips) {
    // A pixel is 15 twips and the font's base units are 6 by 13 pixels, so a unit is 6 / 4 * 15 =
    // 22.5 twips across and 13 / 8 * 15 = 24.375 down. 1000 twips across give 44.4, rounded to 44.
    return static_cast<short>(std::lround(twips / 22.5));
}
short UnitsDown(int twips) {
    return static_cast<short>(std::lround(twips / 24.375));
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr) {
        folder = path;
    }
    ::CoTaskMemFree(path);
    return folder;
}

int CALLBACK ChooserStarted(HWND chooser, UINT message, LPARAM, LPARAM start) {
    // The selection can be set only once the chooser's window exists; TRUE says that start is a
    // path, not an item id list.
    if (message == BFFM_INITIALIZED && start != 0) {
        ::SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, start);
    }
    return 0;
}

INT_PTR CALLBACK PromptProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        const auto* prompt = reinterpret_cast<const Prompt*>(lParam);
        HWND text = ::GetDlgItem(dialog, kTextId);
        ::SetWindowTextW(text, prompt->initial.c_str());
        ::SendMessageW(text, EM_SETSEL, 0, -1);
        ::SetFocus(text);
        return FALSE; // the focus is set
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            auto* prompt = reinterpret_cast<Prompt*>(::GetWindowLongPtrW(dialog, DWLP_USER));
            HWND text = ::GetDlgItem(dialog, kTextId);
            prompt->text = WindowText(text);
            ::EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == kBrowseId && HIWORD(wParam) == BN_CLICKED) {
            const auto* prompt = reinterpret_cast<const Prompt*>(::GetWindowLongPtrW(dialog, DWLP_USER));
            const std::wstring folder = testChooser ? testChooser(dialog, prompt->browseFrom)
                                                    : ChooseFolder(dialog, prompt->browseFrom);
            // The chooser runs its own message loop, so the dialog may be gone when it returns.
            if (!folder.empty() && ::IsWindow(dialog)) {
                HWND text = ::GetDlgItem(dialog, kTextId);
                ::SetWindowTextW(text, WithTrailingSeparator(folder).c_str());
                ::SetFocus(text);
                ::SendMessageW(text, EM_SETSEL, 0, -1);
            }
            return TRUE;
        }
        // Esc and the close box arrive here too, as the dialog manager turns both into IDCANCEL.
        if (LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

std::wstring ChooseFolder(HWND owner, const std::wstring& start) {
    // The chooser is a shell object: COM on this thread, once (S_FALSE when it already is).
    static const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    static_cast<void>(com);
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = &ChooserStarted;
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    if (chosen == nullptr) {
        return {};
    }
    std::wstring folder(MAX_PATH, L'\0');
    const bool got = ::SHGetPathFromIDListW(chosen, folder.data()) != FALSE;
    ::CoTaskMemFree(chosen);
    if (!got) {
        return {};
    }
    // The buffer holds MAX_PATH characters whatever the path's length; cutting at the first null
    // leaves 8 of them for D:\Music.
    folder.resize(folder.find(L'\0'));
    return folder;
}

void SetFolderChooserForTest(FolderChooser chooser) {
    testChooser = std::move(chooser);
}

std::wstring WithTrailingSeparator(const std::wstring& folder) {
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') {
        return folder;
    }
    return folder + L'\\';
}

std::wstring DownloadsFolder() {
    return KnownFolder(FOLDERID_Downloads);
}

std::wstring MusicFolder() {
    return KnownFolder(FOLDERID_Music);
}

std::wstring InputBox(HWND owner, const std::wstring& prompt, const std::wstring& caption,
                      const std::wstring& initial, const std::wstring& browseFrom) {
    // The classic prompt's layout, in dialog units: the prompt at the left, OK and Cancel at the
    // right, the text along the bottom.
    DialogTemplate dialog(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, 246,
                          88, caption);
    dialog.Add(SS_NOPREFIX | SS_LEFT, 7, 7, 176, 56, kPromptId, kStaticClass, prompt);
    dialog.Add(WS_TABSTOP | BS_DEFPUSHBUTTON, 190, 7, 50, 14, IDOK, kButtonClass, L"OK");
    dialog.Add(WS_TABSTOP | BS_PUSHBUTTON, 190, 25, 50, 14, IDCANCEL, kButtonClass, L"Cancel");
    const frontend::TwipsRect& browse = frontend::kPromptBrowsePlace;
    dialog.Add(WS_TABSTOP | BS_PUSHBUTTON, UnitsAcross(browse.left), UnitsDown(browse.top),
               UnitsAcross(browse.width), UnitsDown(browse.height), kBrowseId, kButtonClass,
               FromUtf8(frontend::kBrowseCaption));
    // Tab follows the order of the items, so the text comes last; PromptProcedure therefore sets
    // the first focus itself.
    dialog.Add(WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 7, 68, 232, 13, kTextId, kEditClass, L"");
    Prompt answer{initial, browseFrom, {}};
    const INT_PTR result = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), owner,
                                                     &PromptProcedure, reinterpret_cast<LPARAM>(&answer));
    // Cancel, a dialog that could not be made and OK on an empty line all give an empty text, so
    // the caller cannot tell them apart.
    return result == IDOK ? answer.text : std::wstring();
}

} // namespace quenlith::win32
