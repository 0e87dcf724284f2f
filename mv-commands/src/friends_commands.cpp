// The commands of the friends subsystem. Each reads its arguments on a worker and runs all of its
// network and file work as one job on the blocking pool.

#include <utility>

#include "mv/commands/handlers.hpp"
#include "mv/friends/cape_preview.hpp"
#include "mv/friends/requests.hpp"

namespace mv::commands {

Result<CommandJob> friends_connect(const FriendsNeeds& c, const CommandArgs&) {
    return CommandJob([context = friends_context_of(c)] { return friends::friends_connect_blocking(context); });
}

Result<CommandJob> friends_request(const FriendsNeeds& c, const CommandArgs& args) {
    friends::FriendsAction action;
    action.action = TRY(args.string("action"));
    action.target = TRY(args.opt_string("target"));
    action.message = TRY(args.opt_string("message"));
    friends::FriendsContext context = friends_context_of(c);
    if (action.action == "logout")
        return CommandJob([context = std::move(context)]() -> Result<Json> {
            TRY(friends::end_friends_session(context));
            return Json{{"ok", true}};
        });
    // While a game the launcher started runs, the launcher reports no presence of its own.
    if (action.action == "presence" && state::is_game_running(c.get<state::AppState>()))
        return CommandJob([]() -> Result<Json> { return Json{{"ok", true}}; });
    return CommandJob([context = std::move(context), action = std::move(action)] {
        return friends::friends_request_blocking(context, action);
    });
}

Result<CommandJob> cape_preview(const CommandContext<state::AppState, friends::FriendsServices>& c,
                                const CommandArgs& args) {
    std::string asset = TRY(args.string("asset"));
    const std::string layout_name = TRY(args.string("layout"));
    const auto layout = friends::parse_cape_layout(layout_name);
    if (!layout)
        return std::unexpected(
            args.invalid("layout", Error::format("unknown variant `{}`, expected `minecraft` or `face`", layout_name)));
    const bool animated = TRY(args.opt_bool("animated")).value_or(false);
    return CommandJob([services = c.get<friends::FriendsServices>(),
                       cache = c.get<state::AppState>().data_path / "cache", asset = std::move(asset), layout = *layout,
                       animated]() -> Result<Json> {
        return Json(TRY(friends::render_cape_preview(services, cache, asset, layout, animated)));
    });
}

}  // namespace mv::commands
