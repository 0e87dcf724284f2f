/*
 * Answers a webview invoke call. A JSON value goes out as compact JSON, an absent value as the
 * text null, and an error as its display text.
 */
#include "respond.hpp"

namespace mv::commands {

using webview::InvokeAnswer;

void respond_with_json(CommandRequest& request, const std::optional<Json>& value) {
    webview::respond_to_invoke(request, InvokeAnswer::ok(value ? to_compact_json(*value) : std::string("null")));
}

void respond_error(CommandRequest& request, std::string text) {
    webview::respond_to_invoke(request, InvokeAnswer::err(std::move(text)));
}

void respond_error(CommandRequest& request, const Error& error) { respond_error(request, error.display()); }

// Each result gets exactly one answer: the value on success, or the error's display text
// otherwise.
void respond_result(CommandRequest& request, const Result<Json>& result) {
    if (result) return respond_with_json(request, *result);
    respond_error(request, result.error());
}

}  // namespace mv::commands
