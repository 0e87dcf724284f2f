/*
 * Handles the sign-in, sign-in cancellation and sign-out commands. login_start and login_cancel
 * look up their managed state synchronously and answer null at once, leaving the actual work to
 * start_sign_in and cancel_sign_in. logout instead gathers its state on a worker and runs
 * logout_blocking as one job, passing callbacks that revoke the hosting token and end the friends
 * session.
 */
#include "../commands/state_lookup.hpp"
#include "mv/launcher/commands/async_command.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/launcher/friends/session.hpp"
#include "mv/launcher/hosting/hosting_session.hpp"
#include "mv/launcher/launcher_env.hpp"
#include "mv/launcher/login/login.hpp"

namespace mv::launcher {

namespace {

// Works like command_state but returns the shared pointer, so the object can be kept beyond the
// request. On failure the error has already been answered.
template <typename T>
std::shared_ptr<T> shared_state(CommandRequest& request, std::string_view command) {
    auto found = webview::request_state<T>(request, "state", command);
    if (!found) {
        respond_error(request, found.error());
        return nullptr;
    }
    return *found;
}

}  // namespace

void login_start(CommandRequest& request) {
    auto state = shared_state<AppState>(request, "login_start");
    if (!state) return;
    auto log = shared_state<home::Log>(request, "login_start");
    if (!log) return;
    auto sink = shared_state<home::EventSink>(request, "login_start");
    if (!sink) return;
    auto protector = shared_state<platform::DataProtector>(request, "login_start");
    if (!protector) return;
    auto setup = shared_state<SignInSetup>(request, "login_start");
    if (!setup) return;
    auto launcher = shared_state<LauncherEnv>(request, "login_start");
    if (!launcher) return;

    // The client ID is resolved from the launcher environment together with the config snapshot's
    // stored value.
    const std::string client_id = home::resolve_ms_client_id(launcher->env, snapshot_config(*state).client_id);
    // The job shares ownership of state, sink, log and protector, and it starts with no cancel
    // handle.
    start_sign_in(LoginJob{.state = state,
                           .sink = sink,
                           .log = log,
                           .protector = protector,
                           .setup = std::move(setup),
                           .cancel = nullptr,
                           .client_id = client_id,
                           .data_path = state->data_path});
    // Answers before sign-in finishes.
    respond_with_json(request, std::nullopt);
}

void login_cancel(CommandRequest& request) {
    AppState* state = command_app_state(request, "login_cancel");
    if (!state) return;
    auto* sink = command_state<home::EventSink>(request, "login_cancel");
    if (!sink) return;
    cancel_sign_in(*state, *sink);
    respond_with_json(request, std::nullopt);
}

void logout(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            auto state = TRY(webview::request_state<AppState>(r, "state", "logout"));
            auto log = TRY(webview::request_state<home::Log>(r, "state", "logout"));
            auto sink = TRY(webview::request_state<home::EventSink>(r, "state", "logout"));
            auto hosting = TRY(webview::request_state<HostingSession>(r, "state", "logout"));
            auto hosting_context = TRY(webview::request_state<HostingContext>(r, "state", "logout"));
            // The friends context is resolved before the job is built, so missing managed objects
            // fail the command before any sign-out work.
            FriendsContext friends = TRY(friends_context_for_app(*r.app, "logout"));
            SignOutServices services{
                .hosting_sign_out = [api = hosting_context->api](
                                        const std::string& token) { return revoke_hosting_token(api, token); },
                .end_friends_session = [friends = std::move(friends)]() -> std::expected<void, std::string> {
                    auto ended = end_friends_session(friends);
                    // The friends error becomes its display text, because this callback's error
                    // type is a plain string.
                    if (!ended) return std::unexpected(ended.error().display());
                    return {};
                },
            };
            return CommandJob([state, log, sink, hosting, services]() -> Result<std::optional<Json>> {
                auto done = logout_blocking(*state, *log, *sink, *hosting, services);
                // A sign-out error becomes the command's error, and success answers with no value.
                if (!done) return fail(std::move(done).error());
                return std::optional<Json>();
            });
        },
        std::string(kLogoutUnfinished));
}

}  // namespace mv::launcher
