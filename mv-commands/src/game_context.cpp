#include "mv/commands/game_context.hpp"

namespace mv::launcher::install {

Result<GameContext> game_context(webview::AppHandle* app, std::string_view command) {
    if (!app) return fail(webview::state_not_managed_text("state", command));
    auto& managed = app->state();
    GameContext ctx{managed.try_get<AppState>(), managed.try_get<home::Log>(), managed.try_get<GameServices>(),
                    managed.try_get<platform::DataProtector>(), managed.try_get<LauncherEnv>()};
    if (!ctx.state || !ctx.log || !ctx.services || !ctx.protector || !ctx.launcher)
        return fail(webview::state_not_managed_text("state", command));
    return ctx;
}

}  // namespace mv::launcher::install
