/*
 * Prints the error as one "caption: text" line and flushes it so it appears immediately.
 */
#include "mv/platform/message_dialog.hpp"

#include <fmt/format.h>

namespace mv::platform {

void StreamMessageDialog::show_error(std::string_view caption, std::string_view text) {
    fmt::print(out_, "{}: {}\n", caption, text);
    std::fflush(out_);
}

}  // namespace mv::platform
