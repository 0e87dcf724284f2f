// The commands of the friends subsystem. Each reads its arguments and the managed state on a worker and
// runs all of its network and file work as one job on the blocking pool.

#include <utility>

#include "mv/home/log.hpp"
#include "mv/launcher/launcher_env.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/async_command.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/friends/cape_preview.hpp"
#include "mv/launcher/friends/requests.hpp"
#include "mv/launcher/friends/session.hpp"

namespace mv::launcher {

namespace {

// Wraps a handler's JSON as the job's optional answer and passes an error through unchanged.
Result<std::optional<Json>> as_answer(Result<Json> r) {
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<Json>(std::move(*r));
}

// A request with no app handle is reported with the same not-managed text as missing state.
Result<FriendsContext> friends_context(const CommandRequest& request, std::string_view command) {
    if (!request.app) return fail(webview::state_not_managed_text("state", command));
    return friends_context_for_app(*request.app, command);
}

}  // namespace

// Collects the five managed objects. If any one is absent, the command fails with the not-managed
// text naming the command. The home folder is copied out of the launcher environment and the
// services are taken by value; the other three stay shared pointers.
Result<FriendsContext> friends_context_for_app(webview::AppHandle& app, std::string_view command) {
    auto state = app.state().try_get<AppState>();
    auto session = app.state().try_get<FriendsSession>();
    auto protector = app.state().try_get<platform::DataProtector>();
    auto launcher = app.state().try_get<LauncherEnv>();
    auto services = app.state().try_get<FriendsServices>();
    if (!state || !session || !protector || !launcher || !services)
        return fail(webview::state_not_managed_text("state", command));
    FriendsContext context;
    context.state = std::move(state);
    context.session = std::move(session);
    context.protector = std::move(protector);
    context.home_dir = launcher->layout.home_dir();
    context.services = *services;
    return context;
}

void friends_connect(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            // The context lookup happens before the job is built, so missing state fails the
            // command without scheduling any network work.
            FriendsContext context = TRY(friends_context(r, "friends_connect"));
            return CommandJob([context = std::move(context)] { return as_answer(friends_connect_blocking(context)); });
        },
        std::string(kFriendsTask));
}

void friends_request(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            constexpr std::string_view kName = "friends_request";
            FriendsAction action;
            // The action is required, while target and message are optional and may be absent.
            action.action = TRY(command_arg_string(r, kName, "action"));
            action.target = TRY(command_arg_opt_string(r, kName, "target"));
            action.message = TRY(command_arg_opt_string(r, kName, "message"));
            FriendsContext context = TRY(friends_context(r, kName));
            // Logout ends the friends session and answers {ok: true} without going through
            // friends_request_blocking.
            if (action.action == "logout")
                return CommandJob([context = std::move(context)]() -> Result<std::optional<Json>> {
                    TRY(end_friends_session(context));
                    return std::optional<Json>(Json{{"ok", true}});
                });
            // While a game the launcher started runs, the launcher reports no presence of its own.
            if (action.action == "presence" && is_game_running(*context.state))
                return CommandJob([]() -> Result<std::optional<Json>> { return std::optional<Json>(Json{{"ok", true}}); });
            // Every other action, including presence while no game runs, goes to the blocking
            // request, with the context and action moved into the job.
            return CommandJob([context = std::move(context), action = std::move(action)] {
                return as_answer(friends_request_blocking(context, action));
            });
        },
        std::string(kFriendsTask));
}

void cape_preview(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            constexpr std::string_view kName = "cape_preview";
            std::string asset = TRY(command_arg_string(r, kName, "asset"));
            const std::string layout_name = TRY(command_arg_string(r, kName, "layout"));
            // Only the two variants named in the error message are accepted. Any other layout name
            // fails before work is scheduled.
            const auto layout = parse_cape_layout(layout_name);
            if (!layout)
                return std::unexpected(invalid_args(
                    kName, "layout",
                    Error::format("unknown variant `{}`, expected `minecraft` or `face`", layout_name)));
            // Animation defaults to false when the argument is absent.
            const bool animated = TRY(command_arg_opt_bool(r, kName, "animated")).value_or(false);
            auto state = TRY(webview::request_state<AppState>(r, "state", kName));
            auto services = TRY(webview::request_state<FriendsServices>(r, "state", kName));
            // The job captures only values, so it keeps nothing from the request. The cache folder
            // is "cache" under the state's data path.
            return CommandJob([services = *services,
                               cache = state->data_path / "cache", asset = std::move(asset), layout = *layout,
                               animated]() -> Result<std::optional<Json>> {
                // The answer is the rendered preview URL as a JSON string.
                std::string url = TRY(render_cape_preview(services, cache, asset, layout, animated));
                return std::optional<Json>(Json(std::move(url)));
            });
        },
        std::string(kCapeTask));
}

}  // namespace mv::launcher
