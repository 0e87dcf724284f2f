#pragma once
// The managed objects the handlers here use: the shared `AppState`, the log (with the folder layout
// and environment it was made for) and the protector of stored secrets. A handler that finds one
// missing answers the framework's text and does nothing else.

#include <string_view>

#include "mv/home/log.hpp"
#include "mv/launcher/app_state.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::launcher {

template <typename T>
T* command_state(CommandRequest& request, std::string_view command) {
    auto state = webview::request_state<T>(request, "state", command);
    if (!state) {
        respond_error(request, state.error());
        return nullptr;
    }
    return state->get();
}

inline AppState* command_app_state(CommandRequest& request, std::string_view command) {
    return command_state<AppState>(request, command);
}

inline const home::Log* command_log(CommandRequest& request, std::string_view command) {
    return command_state<home::Log>(request, command);
}

}  // namespace mv::launcher
