/*
 * Answers command calls exactly once, supplies the do-nothing defaults of an application with no
 * windows or tray, and routes each command request to its handler. A request carries a shared
 * Responder whose callback is taken out the first time it answers. deliver_command answers "not
 * found" on the handler's behalf when no handler takes the call.
 */
#include "mv/webview/command.hpp"

#include <fmt/format.h>

namespace mv::webview {

// The callback is moved out under the lock but run outside it, so only the first answer goes
// through and later ones return false. The callback may also answer or query this responder
// without deadlocking.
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
    // A responder that never had a callback counts as answered.
    return !callback_;
}

bool respond_to_invoke(Responder& responder, InvokeAnswer answer) { return responder.respond(std::move(answer)); }

bool respond_to_invoke(CommandRequest& request, InvokeAnswer answer) {
    if (!request.responder) return false;
    return request.responder->respond(std::move(answer));
}

std::shared_ptr<Window> AppHandle::window(std::string_view) { return nullptr; }

Result<std::shared_ptr<Window>> AppHandle::create_window(const WindowSpec& spec) {
    return fail("cannot create the window {}: this application has no windows", spec.label);
}

Status AppHandle::emit(std::string_view event, std::string_view) {
    return fail("cannot emit {}: this application has no windows", event);
}

Status AppHandle::emit_to(std::string_view label, std::string_view event, std::string_view) {
    return fail("cannot emit {} to {}: this application has no windows", event, label);
}

Status AppHandle::set_tray(TraySpec spec) { return fail("cannot create the tray icon {}: no tray", spec.id); }
void AppHandle::remove_tray(std::string_view) {}
bool AppHandle::has_tray(std::string_view) { return false; }
// By default a tray counts as shown whenever it exists. Subclasses can narrow this without
// overriding it.
bool AppHandle::tray_shown(std::string_view id) { return has_tray(id); }
void AppHandle::exit(int) {}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void deliver_command(const CommandHandler& handler, CommandRequest request) {
    // The channel keeps its own share of the responder: a handler may move the request away when it
    // takes the call, and must leave it whole when it does not.
    std::shared_ptr<Responder> responder = request.responder;
    // A handler that returns false must leave the request whole, because its name is still read
    // for the error text below.
    if (handler && handler(request)) return;
    if (responder) responder->respond(InvokeAnswer::err(command_not_found_text(request.name)));
}

}  // namespace mv::webview
