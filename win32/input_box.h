// The program's input prompt: a modal dialog with a prompt, OK, Cancel and one line of text.
#pragma once

#include <windows.h>

#include <string>

namespace quenlith::win32 {

// Shows the prompt, owned by `owner` (disabled while it shows), captioned `caption`, with
// `initial` as its text, all selected. Returns the text as typed on OK or Enter; an empty text
// on Cancel, Esc, its close box, and when the program ends while it is open.
std::wstring InputBox(HWND owner, const std::wstring& prompt, const std::wstring& caption,
                      const std::wstring& initial);

} // namespace quenlith::win32
