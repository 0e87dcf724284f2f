#pragma once
// The command channel between the pages and the native side, free of any toolkit: what a call carries,
// how it is answered, and how the channel hands it to the application's one command handler. The GTK
// channel builds these requests from script messages; tests build them by hand.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/webview/managed_state.hpp"
#include "mv/webview/tray.hpp"
#include "mv/webview/window.hpp"

namespace mv::webview {

// A call's payload: one JSON value (normally the object of named arguments) or raw bytes.
struct RawPayload {
    std::string bytes;
};
using InvokePayload = std::variant<Json, RawPayload>;

// What a call is answered with. `body` is compact JSON text for Ok; for Err it is the error text,
// which the channel hands to the page as a JSON string.
struct InvokeAnswer {
    enum class Kind { Ok, Err };
    Kind kind = Kind::Ok;
    std::string body;

    static InvokeAnswer ok(std::string json) { return {Kind::Ok, std::move(json)}; }
    static InvokeAnswer err(std::string text) { return {Kind::Err, std::move(text)}; }
    bool operator==(const InvokeAnswer&) const = default;
};

// One-shot delivery of a call's answer. The callback is taken out under the lock, so whichever thread
// answers first wins and every later attempt is refused: a call can never be answered twice.
class Responder {
public:
    using Callback = std::move_only_function<void(InvokeAnswer)>;
    explicit Responder(Callback callback) : callback_(std::move(callback)) {}
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Calls the callback (outside the lock) and answers true; false when the call was already answered.
    bool respond(InvokeAnswer answer);
    bool answered() const;

private:
    mutable std::mutex mutex_;
    Callback callback_;
};

// The application as a handler sees it: its managed state, its windows by label, events to its pages,
// the tray icon and the end of the event loop. This base has no windows at all (headless runs and
// tests); the toolkit's application overrides the rest. Every member may be called from any thread.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
public:
    virtual ~AppHandle() = default;
    ManagedState& state() { return state_; }

    // The window with this label, or null when it does not exist (never made, or closed).
    virtual std::shared_ptr<Window> window(std::string_view label);
    virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec);
    // Runs window.__mvEmit(event, payload) in every page of the app, or only in the window `label`;
    // a window showing any other page is left out.
    virtual Status emit(std::string_view event, std::string_view compact_json_payload);
    virtual Status emit_to(std::string_view label, std::string_view event, std::string_view compact_json_payload);
    // Replaces the tray icon of `spec.id`; an error when the desktop cannot show one.
    virtual Status set_tray(TraySpec spec);
    virtual void remove_tray(std::string_view id);
    virtual bool has_tray(std::string_view id);
    // Whether the desktop shows the tray icon now: it exists and a tray host on the desktop displays it.
    // An icon can exist with nothing showing it (a desktop without a tray host); this base answers
    // has_tray.
    virtual bool tray_shown(std::string_view id);
    // Ends the event loop, which then answers `code`.
    virtual void exit(int code);

private:
    ManagedState state_;
};

// The window whose page made the call.
class CallingWindow {
public:
    virtual ~CallingWindow() = default;
    virtual std::string_view label() const = 0;
};

struct CommandRequest {
    std::string name{};
    InvokePayload payload = Json::object();
    // Shared with the channel, which answers itself when no handler takes the call.
    std::shared_ptr<Responder> responder{};
    std::shared_ptr<AppHandle> app{};
    std::shared_ptr<CallingWindow> window{};
    // The framework's access information for the call; released together with the request.
    std::shared_ptr<const void> access{};
};

// Takes the responder's callback and answers with it; false when the call had been answered already.
bool respond_to_invoke(Responder& responder, InvokeAnswer answer);
bool respond_to_invoke(CommandRequest& request, InvokeAnswer answer);

// The application's command handler. It answers true when it took the call (answered it, or moved the
// request into a task that will), false when the name means nothing to it; on false it leaves the request
// as it was so that the channel can answer.
using CommandHandler = std::function<bool(CommandRequest&)>;

std::string command_not_found_text(std::string_view name);

// Hands one call to the handler; a call the handler does not take is answered "Command {} not found".
void deliver_command(const CommandHandler& handler, CommandRequest request);

// The managed object of type T for a command, or the framework's error naming the argument key and the
// command.
template <typename T>
Result<std::shared_ptr<T>> request_state(const CommandRequest& request, std::string_view key,
                                         std::string_view command) {
    std::shared_ptr<T> found = request.app ? request.app->state().try_get<T>() : nullptr;
    if (!found) return fail(state_not_managed_text(key, command));
    return found;
}

}  // namespace mv::webview
