#pragma once
// The answer convention of the dispatcher's runners, the only code that answers calls: compact JSON on
// success ("null" for no value), one text on failure.

#include <optional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/webview/command.hpp"

namespace mv::commands {

using webview::CommandRequest;

void respond_with_json(CommandRequest& request, const std::optional<Json>& value);
void respond_error(CommandRequest& request, std::string text);
// An error answers its whole chain of causes ("writing {}: {}").
void respond_error(CommandRequest& request, const Error& error);
void respond_result(CommandRequest& request, const Result<Json>& result);

}  // namespace mv::commands
