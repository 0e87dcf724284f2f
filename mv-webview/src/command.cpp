#include "mv/webview/command.hpp"

#include <fmt/format.h>

namespace mv::webview {

bool Responder::respond(InvokeAnswer answer) {
    Callback taken;
    {
        std::lock_guard lock(mutex_);
        if (!callback_) return false;
        taken = std::move(callback_);
        callback_ = nullptr;
    }
    taken(std::move(answer));
    return true;
}

bool Responder::answered() const {
    std::lock_guard lock(mutex_);
    return !callback_;
}

bool respond_to_invoke(Responder& responder, InvokeAnswer answer) { return responder.respond(std::move(answer)); }

bool respond_to_invoke(CommandRequest& request, InvokeAnswer answer) {
    if (!request.responder) return false;
    return request.responder->respond(std::move(answer));
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void deliver_command(const CommandHandler& handler, CommandRequest request) {
    // The channel keeps its own share of the responder: a handler may move the request away when it
    // takes the call, and must leave it whole when it does not.
    std::shared_ptr<Responder> responder = request.responder;
    if (handler && handler(request)) return;
    if (responder) responder->respond(InvokeAnswer::err(command_not_found_text(request.name)));
}

}  // namespace mv::webview
