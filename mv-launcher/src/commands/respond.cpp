/*
 * Every answer to the page goes through respond_to_invoke: successes as compact JSON text,
 * failures as plain error text. The overloads adapt Error, Result<Json> and Status to these two
 * forms.
 */
#include "mv/launcher/commands/respond.hpp"

namespace mv::launcher {

using webview::InvokeAnswer;

void respond_with_json(CommandRequest& request, const std::optional<Json>& value) {
    // An empty optional sends the text null, the same as a JSON null would.
    webview::respond_to_invoke(request, InvokeAnswer::ok(value ? to_compact_json(*value) : std::string("null")));
}

void respond_error(CommandRequest& request, std::string text) {
    webview::respond_to_invoke(request, InvokeAnswer::err(std::move(text)));
}

// The page sees the error's display text.
void respond_error(CommandRequest& request, const Error& error) { respond_error(request, error.display()); }

void respond_result(CommandRequest& request, const Result<Json>& result) {
    if (result) return respond_with_json(request, *result);
    respond_error(request, result.error());
}

void respond_status(CommandRequest& request, const Status& status) {
    // A successful status answers null.
    if (status) return respond_with_json(request, std::nullopt);
    respond_error(request, status.error());
}

}  // namespace mv::launcher
