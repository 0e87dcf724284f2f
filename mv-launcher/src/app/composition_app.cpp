// Registers the composed world with the application and gives the start-up sequence its hooks: the
// windowed launcher's half of the composition root.
#include "mv/assets/mojang_assets.hpp"
#include "mv/launcher/app/app_events.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/launcher/app/presence_sender.hpp"
#include "mv/game/job_start.hpp"
#include "mv/commands/game_context.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"

namespace mv::launcher {

std::shared_ptr<state::AppState> manage_launcher(const std::shared_ptr<webview::AppHandle>& app,
                                                 const commands::Composition& world, state::AppStateInit init,
                                                 WindowedPieces pieces) {
    auto& managed = app->state();
    auto state = std::make_shared<state::AppState>(std::move(init));
    managed.manage(state);
    managed.manage(std::make_shared<hosting::HostingSession>());
    managed.manage(std::make_shared<friends::FriendsSession>());

    std::shared_ptr<state::EventSink> events =
        pieces.events ? pieces.events : std::shared_ptr<state::EventSink>(std::make_shared<AppEventSink>(app));
    managed.manage(world.log);
    managed.manage(world.protector);
    managed.manage(world.opener);
    managed.manage(events);
    managed.manage(world.launcher);

    managed.manage(world.sign_in);
    managed.manage(world.skins);
    managed.manage(world.friends);
    managed.manage(world.hosting);
    managed.manage(world.content);
    managed.manage(world.self_update);

    // The pieces only this application has join copies, so that the composition stays as it was built;
    // the game's own go beside its services.
    managed.manage(std::make_shared<game::GameServices>(*world.game));
    managed.manage(std::make_shared<commands::GameHostServices>(
        commands::GameHostServices{events, pieces.main_window, launcher_presence_activity()}));
    auto settings = std::make_shared<commands::SettingsHooks>(*world.settings);
    settings->create_tray = pieces.create_tray;
    managed.manage(settings);
    if (pieces.window_host) managed.manage(pieces.window_host);
    return state;
}

StartupHooks startup_hooks(const commands::Composition& world) {
    StartupHooks hooks;
    hooks.check_launcher_update = [](const std::shared_ptr<webview::AppHandle>& app) {
        commands::run_launcher_update_check(app, false);
    };
    hooks.start_game_check = [](const std::shared_ptr<webview::AppHandle>& app, std::string_view mode_text) {
        auto mode = game::game_job_mode_from_state_text(mode_text);
        auto context = commands::game_context(app, "start-up");
        if (!mode || !context) return;
        // A job the page started first is as good as this check.
        (void)game::start_game_check(*context, *mode);
    };
    hooks.assets_complete = [folders = mojang_folders(world.launcher->layout)](std::string_view version,
                                                                               bool full_scope) {
        return assets::ensure_assets(folders, version,
                                     full_scope ? assets::AssetScope::Full : assets::AssetScope::Essential);
    };
    return hooks;
}

}  // namespace mv::launcher
