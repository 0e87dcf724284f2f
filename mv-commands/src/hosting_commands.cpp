/*
 * Command handlers for the hosting service. Each handler checks and copies what it needs on the
 * calling thread: the window host, the arguments, and a copy of the session token. It then returns
 * a CommandJob whose lambda holds only its own copies or shared pointers, so the blocking request
 * runs later without the session lock. hosting_open instead answers at once, after opening the
 * window shown.
 */
#include <memory>

#include "mv/commands/handlers.hpp"
#include "mv/hosting/hosting_requests.hpp"
#include "mv/commands/hosting/hosting_connect.hpp"
#include "mv/commands/hosting/hosting_window.hpp"

namespace mv::commands {

namespace {

// Without a window host (a run without windows) no window can be made.
template <typename Context>
Result<std::shared_ptr<webview::WindowHost>> window_host(const Context& c) {
    // Unlike get, find may return an empty pointer, and that becomes the window-error failure.
    auto host = c.template find<webview::WindowHost>();
    if (!host) return fail(std::string(kHostingWindowError));
    return host;
}

// The token as it is now, copied out under the lock; the request then runs without it held.
Result<std::optional<std::string>> copy_token(hosting::HostingSession& session) {
    // A failed lock comes back as an error. Otherwise the token is copied and the guard releases
    // on return.
    auto guard = TRY(session.lock());
    return *guard;
}

}  // namespace

// Opens or raises the dashboard window, shown and focused, and answers null.
Result<Json> hosting_open(const CommandContext<state::AppState, hosting::HostingContext>& c, const CommandArgs&) {
    auto host = TRY(window_host(c));
    TRY(open_hosting_window(*host, c.get<hosting::HostingContext>().api, c.get<state::AppState>().data_path, true));
    return Json();
}

Result<CommandJob> hosting_connect(
    const CommandContext<state::AppState, DataProtector, hosting::HostingSession, hosting::HostingContext>& c,
    const CommandArgs&) {
    // Checked before the job is made, so a run without windows fails at once rather than on the
    // pool.
    auto host = TRY(window_host(c));
    return CommandJob([host, state = c.shared<state::AppState>(), protector = c.shared<DataProtector>(),
                       session = c.shared<hosting::HostingSession>(),
                       context = c.shared<hosting::HostingContext>()]() -> Result<Json> {
        return hosting_connect_blocking(HostingConnect{.windows = *host,
                                                       .context = *context,
                                                       .data_path = state->data_path,
                                                       .protector = *protector,
                                                       .session = *session});
    });
}

Result<CommandJob> hosting_read(const HostingNeeds& c, const CommandArgs& args) {
    std::string resource = TRY(args.string("resource"));
    std::optional<std::string> id = TRY(args.opt_string("id"));
    // The path is built from resource and id before the token is read, so bad arguments fail
    // without touching the session.
    std::string path = TRY(hosting::hosting_read_path(resource, id));
    // A missing token is passed on as nullopt, and hosting_read_blocking decides what a read
    // without one does.
    std::optional<std::string> token = TRY(copy_token(c.get<hosting::HostingSession>()));
    return CommandJob([api = c.get<hosting::HostingContext>().api, path = std::move(path),
                       token = std::move(token)]() mutable -> Result<Json> {
        return hosting::hosting_read_blocking(api, path, std::move(token));
    });
}

Result<CommandJob> hosting_action(const HostingNeeds& c, const CommandArgs& args) {
    std::string action = TRY(args.string("action"));
    std::optional<std::string> id = TRY(args.opt_string("id"));
    const Json* input = TRY(args.value("input"));
    // The plan and the body are both derived from input before the session is touched, so any
    // argument error ends the call here.
    hosting::HostingActionPlan plan = TRY(hosting::plan_hosting_action(action, id, *input));
    std::string body = TRY(hosting::hosting_action_body(*input));

    hosting::HostingSession& session = c.get<hosting::HostingSession>();
    std::optional<std::string> token = TRY(copy_token(session));
    // Unlike reads, actions need a token, and they fail with the login-required text when none is
    // held.
    if (!token) return fail(std::string(hosting::kHostingLoginRequired));
    // The session is cleared now, on the calling thread, so later commands see no token even while
    // the logout request is still pending.
    if (plan.logout) {
        // Signed out here whatever the service then says: the copied token still ends it there.
        auto guard = TRY(session.lock());
        *guard = std::nullopt;
    }
    return CommandJob([api = c.get<hosting::HostingContext>().api, plan = std::move(plan), token = std::move(*token),
                       body = std::move(body)]() mutable -> Result<Json> {
        return hosting::hosting_action_blocking(api, plan, std::move(token), std::move(body));
    });
}

}  // namespace mv::commands
