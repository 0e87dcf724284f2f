#pragma once
// The one command handler the channel calls for every request from the pages.

#include <string_view>

#include "mv/webview/command.hpp"

namespace mv::commands {

using webview::CommandRequest;

// Runs a synchronous command to its answer, or moves an asynchronous one into a task, and answers
// true; a name that matches no command (compared byte for byte) answers false and leaves the request
// untouched for the channel to answer.
[[nodiscard]] bool dispatch_command(CommandRequest& request);

// Whether a name is one of the dispatcher's commands; allocates nothing.
bool is_command_name(std::string_view name);

}  // namespace mv::commands
