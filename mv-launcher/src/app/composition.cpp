#include "mv/launcher/app/composition.hpp"

#include "mv/assets/mojang_assets.hpp"
#include "mv/launcher/app/app_events.hpp"
#include "mv/launcher/app/presence_sender.hpp"
#include "mv/launcher/install/job_start.hpp"
#include "mv/launcher/sessions.hpp"
#include "mv/platform/startup_entry.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<platform::DataProtector> user_protector(const platform::EnvReader& env, const home::Layout& layout,
                                                        std::shared_ptr<home::Log> log) {
    auto key = platform::default_protection_key_file(env);
    // Without a configuration folder the key stays beside the data; it still never leaves this user.
    return std::make_shared<platform::UserKeyProtector>(key ? *key : layout.data_dir() / "protect.key",
                                                        [log](std::string_view line) { log->append(line); });
}

std::shared_ptr<install::GameServices> game_services(const Composition& w, const CompositionOverrides& overrides) {
    auto game = std::make_shared<install::GameServices>();
    game->processes = w.processes;
    game->launcher_activity = launcher_presence_activity();
    game->bases = w.bases;
    if (overrides.release_key) game->release_key = *overrides.release_key;
    if (overrides.job_retry_delay) game->retry_delay = *overrides.job_retry_delay;
    // One service per job, so that each job reads MARVOLT_ASSETS_SCOPE as it starts.
    game->minecraft_assets = [folders = assets::MojangFolders::from_layout(w.launcher->layout), bases = w.bases,
                              env = w.launcher->env]() -> std::shared_ptr<release::AssetsService> {
        return std::make_shared<assets::MojangAssetsService>(assets::mojang_context(folders, bases),
                                                             assets::scope_from_env(env));
    };
    return game;
}

}  // namespace

Composition compose_launcher(platform::EnvReader env, CompositionOverrides overrides) {
    Composition w;
    w.launcher = std::make_shared<LauncherEnv>(LauncherEnv{
        .env = env,
        .layout = home::Layout(env),
        .current_executable = overrides.current_executable ? overrides.current_executable
                                                           : std::function(platform::current_executable),
    });
    const home::Layout& layout = w.launcher->layout;
    w.bases = ServiceBases::from_lookup(env);
    w.ca_file = overrides.ca_file;
    w.clock = overrides.clock ? overrides.clock : platform::FileTimeClock(platform::utc_file_time_now);
    w.log = std::make_shared<home::Log>(layout, w.clock);
    w.protector = overrides.protector ? overrides.protector : user_protector(env, layout, w.log);
    w.opener = overrides.opener ? overrides.opener : std::make_shared<platform::XdgOpener>();
    w.processes = overrides.processes ? overrides.processes : std::make_shared<platform::SystemProcessStarter>();

    const fs::path& ca = w.ca_file;
    w.sign_in = std::make_shared<SignInSetup>(SignInSetup::from_bases(w.bases, ca));
    w.skins = std::make_shared<skinlib::SkinServices>(skinlib::SkinServices::from_bases(w.bases, ca));
    w.friends = std::make_shared<FriendsServices>(FriendsServices::from_bases(w.bases, ca));
    w.hosting = std::make_shared<HostingContext>(hosting_context_for(w.bases, ca));
    w.content = std::make_shared<ContentPlace>(content_place(layout, env, w.bases));
    w.game = game_services(w, overrides);
    w.self_update = std::make_shared<SelfUpdateSetup>(SelfUpdateSetup{.bases = w.bases, .tune_config = {}, .relaunch = {}});
    w.settings = std::make_shared<SettingsHooks>(SettingsHooks{
        .startup = std::make_shared<platform::XdgAutostartEntry>(env),
        .current_executable = w.launcher->current_executable,
        .create_tray = {},
    });
    return w;
}

std::shared_ptr<AppState> manage_launcher(const std::shared_ptr<webview::AppHandle>& app, const Composition& world,
                                          AppStateInit init, WindowedPieces pieces) {
    auto& managed = app->state();
    auto state = std::make_shared<AppState>(std::move(init));
    managed.manage(state);
    managed.manage(std::make_shared<HostingSession>());
    managed.manage(std::make_shared<FriendsSession>());

    std::shared_ptr<home::EventSink> events =
        pieces.events ? pieces.events : std::shared_ptr<home::EventSink>(std::make_shared<AppEventSink>(app));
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

    // The pieces only this application has join copies, so that the composition stays as it was built.
    auto game = std::make_shared<install::GameServices>(*world.game);
    game->events = events;
    game->window = pieces.main_window;
    managed.manage(game);
    auto settings = std::make_shared<SettingsHooks>(*world.settings);
    settings->create_tray = pieces.create_tray;
    managed.manage(settings);
    if (pieces.window_host) managed.manage(pieces.window_host);
    return state;
}

StartupHooks startup_hooks(const Composition& world) {
    StartupHooks hooks;
    hooks.check_launcher_update = [](const std::shared_ptr<webview::AppHandle>& app) {
        run_launcher_update_check(app, false);
    };
    hooks.start_game_check = [](const std::shared_ptr<webview::AppHandle>& app, std::string_view mode_text) {
        auto mode = release::game_job_mode_from_state_text(mode_text);
        auto context = install::game_context(app.get(), "start-up");
        if (!mode || !context) return;
        install::start_game_check(*context, *mode);
    };
    hooks.assets_complete = [folders = assets::MojangFolders::from_layout(world.launcher->layout)](
                                std::string_view version, bool full_scope) {
        return assets::ensure_assets(folders, version, full_scope ? assets::AssetScope::Full
                                                                  : assets::AssetScope::Essential);
    };
    return hooks;
}

}  // namespace mv::launcher
