/*
 * Answers the hosting commands. hosting_open opens the hosting window and answers at once.
 * connect, read and action go through spawn_command: a prepare step on a runtime worker reads the
 * arguments, checks them, and gathers the shared state. For read and action, that step also copies
 * the session token under the session lock. The CommandJob then does the blocking request with
 * only copies and shared pointers, and as_answer turns its HostingResult into the job's result.
 */
#include <memory>

#include "state_lookup.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/async_command.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/launcher/hosting/hosting_requests.hpp"
#include "mv/launcher/hosting/hosting_session.hpp"
#include "mv/launcher/hosting/hosting_window.hpp"
#include "mv/launcher/sessions.hpp"

namespace mv::launcher {

namespace {

Result<std::shared_ptr<HostingContext>> hosting_context(const CommandRequest& request, std::string_view command) {
    return webview::request_state<HostingContext>(request, "state", command);
}

// Without a window host (a run without windows) no window can be made.
Result<std::shared_ptr<webview::WindowHost>> window_host(const CommandRequest& request) {
    // Either a null app or an unregistered WindowHost gives the same kHostingWindowError text.
    auto host = request.app ? request.app->state().try_get<webview::WindowHost>() : nullptr;
    if (!host) return fail(std::string(kHostingWindowError));
    return host;
}

// Wraps a successful HostingResult in an optional, so the job answers with that JSON and passes
// any error on unchanged.
Result<std::optional<Json>> as_answer(HostingResult result) {
    if (!result) return fail(std::move(result).error());
    return std::optional<Json>(std::move(*result));
}

// The token as it is now, copied out under the lock; the request then runs without it held.
Result<std::optional<std::string>> copy_token(HostingSession& session) {
    auto guard = session.lock();
    if (!guard) return fail(std::move(guard).error());
    // The first dereference reaches the guarded optional token; returning it copies the value, and
    // the guard releases the lock on return.
    return **guard;
}

}  // namespace

void hosting_open(CommandRequest& request) {
    auto host = window_host(request);
    if (!host) return respond_error(request, host.error());
    AppState* state = command_app_state(request, "hosting_open");
    if (!state) return;
    auto* context = command_state<HostingContext>(request, "hosting_open");
    if (!context) return;
    // A window is opened only after the window host, app state and hosting context are all found;
    // any missing one ends the command early.
    auto opened = open_hosting_window(**host, context->api, state->data_path, true);
    if (!opened) return respond_error(request, std::move(opened).error());
    respond_with_json(request, std::nullopt);
}

void hosting_connect(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            auto host = TRY(window_host(r));
            auto state = TRY(webview::request_state<AppState>(r, "state", "hosting_connect"));
            auto protector = TRY(webview::request_state<platform::DataProtector>(r, "state", "hosting_connect"));
            auto session = TRY(webview::request_state<HostingSession>(r, "state", "hosting_connect"));
            auto context = TRY(hosting_context(r, "hosting_connect"));
            // Captures the shared pointers by value, which keeps the window host, app state,
            // protector, session and context alive until the job ends.
            return CommandJob([host, state, protector, session, context]() -> Result<std::optional<Json>> {
                return as_answer(hosting_connect_blocking(HostingConnect{.windows = *host,
                                                                         .context = *context,
                                                                         .data_path = state->data_path,
                                                                         .protector = *protector,
                                                                         .session = *session}));
            });
        },
        std::string(kHostingTaskFailed));
}

void hosting_read(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            std::string resource = TRY(command_arg_string(r, "hosting_read", "resource"));
            std::optional<std::string> id = TRY(command_arg_opt_string(r, "hosting_read", "id"));
            // The resource and id are turned into a path before the session is touched, so a bad
            // resource fails without taking the lock.
            auto path = hosting_read_path(resource, id);
            if (!path) return fail(std::move(path).error());
            auto session = TRY(webview::request_state<HostingSession>(r, "state", "hosting_read"));
            auto context = TRY(hosting_context(r, "hosting_read"));
            // An absent token does not stop a read; the job gets the empty optional and makes the
            // request without one.
            std::optional<std::string> token = TRY(copy_token(*session));
            return CommandJob([api = context->api, path = std::move(*path),
                               token = std::move(token)]() mutable -> Result<std::optional<Json>> {
                return as_answer(hosting_read_blocking(api, path, std::move(token)));
            });
        },
        std::string(kHostingTaskFailed));
}

void hosting_action(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            std::string action = TRY(command_arg_string(r, "hosting_action", "action"));
            std::optional<std::string> id = TRY(command_arg_opt_string(r, "hosting_action", "id"));
            const Json* input = TRY(command_arg_value(r, "hosting_action", "input"));
            // The action is planned from action, id and input, and the body is built from input;
            // both are checked before any state lookup.
            auto plan = plan_hosting_action(action, id, *input);
            if (!plan) return fail(std::move(plan).error());
            auto body = hosting_action_body(*input);
            if (!body) return fail(std::move(body).error());

            auto session = TRY(webview::request_state<HostingSession>(r, "state", "hosting_action"));
            auto context = TRY(hosting_context(r, "hosting_action"));
            std::optional<std::string> token = TRY(copy_token(*session));
            // Unlike reads, an action needs a signed-in session; with no token it fails before any
            // job is queued.
            if (!token) return fail(std::string(kHostingLoginRequired));
            if (plan->logout) {
                // Signed out here whatever the service then says: the copied token still ends it there.
                auto guard = session->lock();
                if (!guard) return fail(std::move(guard).error());
                **guard = std::nullopt;
            }
            // The job captures the token copied before any logout cleared the session, so the
            // request can still carry it.
            return CommandJob([api = context->api, plan = std::move(*plan), token = std::move(*token),
                               body = std::move(*body)]() mutable -> Result<std::optional<Json>> {
                return as_answer(hosting_action_blocking(api, plan, std::move(token), std::move(body)));
            });
        },
        std::string(kHostingTaskFailed));
}

}  // namespace mv::launcher
