/*
 * Writes the error to stderr first, then shows a modal message box that blocks until the user
 * dismisses it.
 */
#include "mv/platform/message_dialog.hpp"

#include <windows.h>

#include "mv/common/win_path.hpp"

namespace mv::platform {

void MessageBoxDialog::show_error(std::string_view caption, std::string_view text) {
    StreamMessageDialog(stderr).show_error(caption, text);
    MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(caption).c_str(), MB_ICONERROR);
}

}  // namespace mv::platform
