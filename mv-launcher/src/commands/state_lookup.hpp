#pragma once

#include <string_view>

#include "mv/launcher/commands/app_state.hpp"
#include "mv/launcher/commands/respond.hpp"

namespace mv::launcher {

// The shared state of a handler; when it was never registered, the call is answered with the
// framework's text and the handler gets nothing.
inline AppState* command_app_state(CommandRequest& request, std::string_view command) {
    auto state = webview::request_state<AppState>(request, "state", command);
    if (!state) {
        respond_error(request, state.error());
        return nullptr;
    }
    return state->get();
}

}  // namespace mv::launcher
