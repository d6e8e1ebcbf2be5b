#include "file_list_window.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quenlith::win32 {

namespace {
// A tool window's title bar carries the close box only.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
// Posted by a read beside the window's thread once it has ended.
constexpr UINT kReadEndedMessage = WM_APP + 1;

const wchar_t kViewProcedureProperty[] = L"QuenlithNameViewProcedure";

// The list view's frame is drawn as a list box's is, by the system's window procedure: a list
// view drawing a theme's frame of its own (Wine's does) would not look as the list box does.
LRESULT CALLBACK NameViewProcedure(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto previous = reinterpret_cast<WNDPROC>(::GetPropW(view, kViewProcedureProperty));
    if (message == WM_NCPAINT) {
        return ::DefWindowProcW(view, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        ::RemovePropW(view, kViewProcedureProperty);
        ::SetWindowLongPtrW(view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    }
    return ::CallWindowProcW(previous, view, message, wParam, lParam);
}

// The list of names in the place of the design's list (`box`, which it takes the place of): a
// list view of one column the width of the list, with no header, one row selected at most,
// drawn by the window as a list box draws its rows (OnDrawItem). It holds no text: the window
// gives a row's when it is asked (OnNotify).
HWND MakeNameView(HWND window, HWND box) {
    RECT place;
    ::GetWindowRect(box, &place);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    HWND view = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                  WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | LVS_REPORT |
                                      LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA |
                                      LVS_OWNERDRAWFIXED,
                                  place.left, place.top, place.right - place.left, place.bottom - place.top,
                                  window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(::GetDlgCtrlID(box))),
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (view == nullptr) {
        return nullptr;
    }
    ::SendMessageW(view, WM_SETFONT, reinterpret_cast<WPARAM>(DesignFont()), FALSE);
    const LONG_PTR previous =
        ::SetWindowLongPtrW(view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NameViewProcedure));
    ::SetPropW(view, kViewProcedureProperty, reinterpret_cast<HANDLE>(previous));
    ListView_SetExtendedListViewStyle(view, LVS_EX_FULLROWSELECT);
    RECT client;
    ::GetClientRect(view, &client);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = client.right;
    ListView_InsertColumn(view, 0, &column);
    // Where the list box lay among its siblings.
    ::SetWindowPos(view, box, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::DestroyWindow(box);
    return view;
}

// What a fill asks of the window: the names it adds, or the folder it has listed.
class Request final : public frontend::NameList {
  public:
    void ClearNames() override { names = {}; }
    void AddName(const std::filesystem::path& name) override { names.Add(name); }
    bool ListFolder(const std::filesystem::path& listed) override {
        folder = listed;
        return true;
    }

    NameBlock names;
    std::optional<std::filesystem::path> folder;
};

// A list box's row: as high as its font.
UINT RowHeight() {
    UINT height = 0;
    if (HDC screen = ::GetDC(nullptr); screen != nullptr) {
        const HGDIOBJ previous = ::SelectObject(screen, DesignFont());
        TEXTMETRICW metrics{};
        if (::GetTextMetricsW(screen, &metrics)) {
            height = static_cast<UINT>(metrics.tmHeight);
        }
        ::SelectObject(screen, previous);
        ::ReleaseDC(nullptr, screen);
    }
    return height;
}

} // namespace

std::size_t NameBlock::Length(std::size_t index) const {
    const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
    return end - starts_[index] - 1;
}

void NameBlock::Add(const std::filesystem::path& name) {
    if (text_.size() > UINT32_MAX) {
        throw std::length_error("the names pass 4 Gi characters");
    }
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_ += name.native();
    text_.push_back(L'\0');
}

NameBlock NameBlock::Of(const Listing& listing) {
    NameBlock block;
    const std::size_t count = listing.Count();
    block.starts_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        block.Add(listing.Entry(i));
    }
    return block;
}

FileListWindow::~FileListWindow() {
    // DestroyWindow sends WM_NCDESTROY to Procedure before it returns, while the members it clears
    // still exist.
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

bool FileListWindow::Load() {
    if (hwnd_ != nullptr) {
        return true;
    }
    const wchar_t* className =
        RegisterWindowClass(L"QuenlithHelperFileList", &Procedure, ::GetSysColorBrush(COLOR_BTNFACE));
    const RECT outer = WindowRectForClient(TwipsToPixels(frontend::kFileListClient), kStyle, kExStyle);
    if (MakeWindow(className, frontend::kFileListCaption, kStyle, kExStyle, outer, this,
                   frontend::kFileListControls) == nullptr) {
        return false;
    }
    static_assert(frontend::kFileListControls[0].kind == frontend::ControlKind::List);
    names_ = MakeNameView(hwnd_, ::GetDlgItem(hwnd_, kFirstControlId));
    if (names_ == nullptr) {
        ::DestroyWindow(hwnd_);
        return false;
    }
    return true;
}

void FileListWindow::Show() {
    if (::IsIconic(hwnd_)) {
        ::ShowWindow(hwnd_, SW_RESTORE);
    }
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
}

void FileListWindow::SetNames(NameBlock names) {
    shown_ = std::move(names);
    if (names_ == nullptr) {
        return;
    }
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(names_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    ListView_SetItemCountEx(names_, static_cast<int>(std::min<std::size_t>(shown_.Count(), INT_MAX)), 0);
    // The column fills the list, beside its scroll bar when it has one.
    ListView_SetColumnWidth(names_, 0, LVSCW_AUTOSIZE_USEHEADER);
    if (shown_.Count() != 0) {
        ListView_EnsureVisible(names_, 0, FALSE);
    }
    ::InvalidateRect(names_, nullptr, TRUE);
}

LRESULT FileListWindow::OnNotify(NMHDR& header) {
    if (header.hwndFrom != names_) {
        return 0;
    }
    if (header.code == LVN_GETDISPINFOW) {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
        const auto row = static_cast<std::size_t>(item.iItem);
        if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0 &&
            item.iItem >= 0 && row < shown_.Count()) {
            const std::size_t length =
                std::min(shown_.Length(row), static_cast<std::size_t>(item.cchTextMax) - 1);
            std::copy_n(shown_.At(row), length, item.pszText);
            item.pszText[length] = L'\0';
        }
        return 0;
    }
    if (header.code == LVN_ODFINDITEMW) {
        return Find(reinterpret_cast<NMLVFINDITEMW&>(header));
    }
    // A row drawn anew is drawn across the list (OnDrawItem), where the list view may have asked
    // for less of it.
    if (header.code == LVN_ITEMCHANGED || header.code == NM_SETFOCUS || header.code == NM_KILLFOCUS) {
        ::InvalidateRect(names_, nullptr, FALSE);
    }
    return 0;
}

// A row as a list box draws it: its text one pixel in, on the window's colours or, selected, the
// selection's, and the focus mark around it while the list has the focus there.
void FileListWindow::OnDrawItem(const DRAWITEMSTRUCT& item) const {
    if (item.itemID >= shown_.Count()) {
        return;
    }
    HDC dc = item.hDC;
    // Across the list, as a list box's row, wherever the list view puts its own row.
    RECT row;
    ::GetClientRect(item.hwndItem, &row);
    row.top = item.rcItem.top;
    row.bottom = item.rcItem.bottom;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const COLORREF background = ::SetBkColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const COLORREF text =
        ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const HGDIOBJ font = ::SelectObject(dc, DesignFont());
    ::ExtTextOutW(dc, row.left + 1, row.top, ETO_OPAQUE | ETO_CLIPPED, &row, shown_.At(item.itemID),
                  static_cast<UINT>(std::min<std::size_t>(shown_.Length(item.itemID), INT_MAX)), nullptr);
    if ((item.itemState & ODS_FOCUS) != 0) {
        ::DrawFocusRect(dc, &row);
    }
    ::SelectObject(dc, font);
    ::SetTextColor(dc, text);
    ::SetBkColor(dc, background);
}

// The first row from the start row on whose name is the typed text, or begins with it when
// asked, without regard to case; -1 when none is.
int FileListWindow::Find(const NMLVFINDITEMW& find) const {
    const LVFINDINFOW& what = find.lvfi;
    const std::size_t count = std::min<std::size_t>(shown_.Count(), INT_MAX);
    if ((what.flags & (LVFI_STRING | LVFI_PARTIAL)) == 0 || what.psz == nullptr || count == 0) {
        return -1;
    }
    const int typed = ::lstrlenW(what.psz);
    const bool partial = (what.flags & LVFI_PARTIAL) != 0;
    const std::size_t start = find.iStart >= 0 && static_cast<std::size_t>(find.iStart) < count
                                  ? static_cast<std::size_t>(find.iStart)
                                  : 0;
    const std::size_t rows = (what.flags & LVFI_WRAP) != 0 ? count : count - start;
    for (std::size_t n = 0; n < rows; ++n) {
        const std::size_t row = (start + n) % count;
        const int length = static_cast<int>(std::min<std::size_t>(shown_.Length(row), INT_MAX));
        if (partial && length < typed) {
            continue;
        }
        if (::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, shown_.At(row), partial ? typed : length,
                             what.psz, typed) == CSTR_EQUAL) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

LRESULT CALLBACK FileListWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    FileListWindow* list = WindowObject<FileListWindow>(window, message, lParam);
    if (list != nullptr && message == WM_NOTIFY) {
        return list->OnNotify(*reinterpret_cast<NMHDR*>(lParam));
    }
    if (message == WM_MEASUREITEM && reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->CtlType == ODT_LISTVIEW) {
        reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = RowHeight();
        return TRUE;
    }
    if (list != nullptr && message == WM_DRAWITEM &&
        reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->CtlType == ODT_LISTVIEW) {
        list->OnDrawItem(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    }
    if (list != nullptr && message == WM_NCDESTROY) {
        list->hwnd_ = nullptr;
        list->names_ = nullptr;
        list->shown_ = {};
    }
    // The close box unloads the window (DefWindowProc destroys it).
    return ::DefWindowProcW(window, message, wParam, lParam);
}

CurrentFiles::~CurrentFiles() {
    if (read_.joinable()) {
        read_.join();
    }
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

void CurrentFiles::Show(const std::function<bool(frontend::NameList&)>& fill) {
    Request request;
    const bool filled = fill(request);
    if (filled && request.folder) {
        folder_ = std::move(*request.folder);
        if (reading_) {
            again_ = true;
        } else {
            StartRead();
        }
    }
    // Loaded while the folder is read.
    if (!window_.Load()) {
        return;
    }
    if (!filled) {
        window_.SetNames(std::move(request.names));
    } else if (!request.folder) {
        Present(std::move(request.names));
    }
}

void CurrentFiles::StartRead() {
    reading_ = true;
    if (hwnd_ == nullptr) {
        const wchar_t* className = RegisterWindowClass(L"QuenlithHelperFileListReads", &Procedure, nullptr);
        ::CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          ::GetModuleHandleW(nullptr), this);
    }
    // The listing is the read's own: the window's listings stay the window thread's.
    const auto read = [this, folder = folder_] {
        Read done;
        try {
            Listing listing(kAllFilesPattern);
            if (listing.SetFolder(folder)) {
                done.names = NameBlock::Of(listing);
                done.read = true;
            }
        } catch (const std::exception&) {
            done = {};
        }
        result_ = std::move(done);
    };
    if (hwnd_ == nullptr) {
        read(); // no window to take its end: read here
        ReadEnded();
        return;
    }
    read_ = std::thread([read, target = hwnd_] {
        read();
        ::PostMessageW(target, kReadEndedMessage, 0, 0);
    });
}

void CurrentFiles::ReadEnded() {
    if (read_.joinable()) {
        read_.join(); // ended: what it wrote is this thread's now
    }
    Read read = std::exchange(result_, {});
    if (again_) {
        again_ = false;
        StartRead();
        return;
    }
    reading_ = false;
    if (!window_.Loaded()) {
        return; // closed meanwhile
    }
    if (!read.read) {
        window_.SetNames({});
        return;
    }
    Present(std::move(read.names));
}

void CurrentFiles::Present(NameBlock names) {
    window_.SetNames(std::move(names));
    window_.Show();
}

LRESULT CALLBACK CurrentFiles::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CurrentFiles* files = WindowObject<CurrentFiles>(window, message, lParam);
    if (files != nullptr && message == kReadEndedMessage) {
        files->ReadEnded();
        return 0;
    }
    if (files != nullptr && message == WM_NCDESTROY) {
        files->hwnd_ = nullptr;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace quenlith::win32
