/*
 * Builds the error text a command gets when it asks for a type of app state that was never
 * registered with manage.
 */
#include "mv/webview/managed_state.hpp"

#include <fmt/format.h>

namespace mv::webview {

std::string state_not_managed_text(std::string_view key, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
        command);
}

}  // namespace mv::webview
