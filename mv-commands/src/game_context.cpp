/*
 * Builds a game::GameContext from the shared services a command needs. The log, game services and
 * launcher environment go in as they are. Two hosts are made new for each context: an AppJobHost
 * over app state, host services, game services and launcher, and an AppRunHost over state, log,
 * host services and the data protector. The second overload first resolves those services from a
 * webview app handle.
 */
#include "mv/commands/game_context.hpp"

namespace mv::commands {

game::GameContext game_context(const GameNeeds& c) {
    const auto& state = c.shared<state::AppState>();
    const auto& log = c.shared<home::Log>();
    const auto& host = c.shared<GameHostServices>();
    const auto& services = c.shared<game::GameServices>();
    const auto& launcher = c.shared<home::LauncherEnv>();
    return game::GameContext{log, services, launcher, std::make_shared<AppJobHost>(state, host, services, launcher),
                             std::make_shared<AppRunHost>(state, log, host, c.shared<platform::DataProtector>())};
}

// A null app fails with the not-managed text for "state". A resolve failure passes its error
// through unchanged.
Result<game::GameContext> game_context(const std::shared_ptr<webview::AppHandle>& app, std::string_view command) {
    if (!app) return fail(webview::state_not_managed_text("state", command));
    auto needs =
        resolve_context<state::AppState, home::Log, game::GameServices, GameHostServices, platform::DataProtector,
                        home::LauncherEnv>(webview::CommandRequest{.name = std::string(command), .app = app});
    if (!needs) return std::unexpected(std::move(needs).error());
    return game_context(*needs);
}

}  // namespace mv::commands
