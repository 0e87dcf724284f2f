/*
 * Builds the launcher's outside world once from the environment: layout, service addresses, clock,
 * log, data protector, opener and process starter, each replaced by an override when one is given.
 * The account services are then built on top: sign-in, skins, friends and hosting all share one
 * SessionRefresher, so a session refreshed by one is seen by the others. Content, game,
 * self-update and settings services follow, with the windowed-only pieces left empty for
 * composition_app.cpp to fill.
 */
#include "mv/launcher/app/composition.hpp"

#include "mv/assets/mojang_assets.hpp"
#include "mv/launcher/app/no_modes_secrets.hpp"
#include "mv/launcher/app/presence_sender.hpp"
#include "mv/platform/startup_entry.hpp"

namespace mv::launcher {

// The versions and assets folders, in that order; the same pair feeds the per-job assets service
// and the start-up assets check.
assets::MojangFolders mojang_folders(const home::Layout& layout) {
    return {layout.versions_dir(), layout.assets_dir()};
}

namespace fs = std::filesystem;

namespace {

std::shared_ptr<platform::DataProtector> user_protector(const platform::EnvReader& env, const home::Layout& layout,
                                                        std::shared_ptr<home::Log> log) {
    // The lambda holds a share of the log, so the log outlives any line the protector writes
    // later.
    return platform::user_data_protector(env, layout.data_dir(), [log](std::string_view line) { log->append(line); });
}

std::shared_ptr<game::GameServices> game_services(const commands::Composition& w,
                                                  const CompositionOverrides& overrides) {
    auto game = std::make_shared<game::GameServices>();
    game->processes = w.processes;
    game->bases = w.bases;
    game->ca_file = w.ca_file;
    // Release key and retry delay change only when an override holds a value; otherwise
    // GameServices' defaults stay.
    if (overrides.release_key) game->release_key = *overrides.release_key;
    if (overrides.job_retry_delay) game->retry_delay = *overrides.job_retry_delay;
    // One service per job, so that each job reads MARVOLT_ASSETS_SCOPE as it starts.
    game->minecraft_assets = [folders = mojang_folders(w.launcher->layout), bases = w.bases, ca = w.ca_file,
                              env = w.launcher->env]() -> std::shared_ptr<game::AssetsService> {
        return std::make_shared<assets::MojangAssetsService>(assets::mojang_context(folders, bases, ca),
                                                             assets::scope_from_env(env));
    };
    return game;
}

}  // namespace

// The order matters: the clock is set before the log that takes it, and the log before the
// protector that writes to it.
commands::Composition compose_launcher(platform::EnvReader env, CompositionOverrides overrides) {
    commands::Composition w;
    w.launcher = std::make_shared<home::LauncherEnv>(home::LauncherEnv{
        .env = env,
        .layout = home::Layout(env),
        .current_executable =
            overrides.current_executable ? overrides.current_executable : std::function(platform::current_executable),
    });
    const home::Layout& layout = w.launcher->layout;
    w.bases = ServiceBases::from_lookup(env);
    w.ca_file = overrides.ca_file;
    w.clock = overrides.clock ? overrides.clock : platform::FileTimeClock(platform::utc_file_time_now);
    w.log = std::make_shared<home::Log>(layout, w.clock);
    w.protector = overrides.protector ? overrides.protector : user_protector(env, layout, w.log);
    w.opener = overrides.opener ? overrides.opener : platform::system_desktop_opener();
    w.processes = overrides.processes ? overrides.processes : std::make_shared<platform::SystemProcessStarter>();

    const fs::path& ca = w.ca_file;
    w.sessions = std::make_shared<auth::SessionRefresher>();
    w.sign_in = std::make_shared<commands::SignInSetup>(commands::SignInSetup::from_bases(w.bases, ca));
    w.sign_in->sessions = w.sessions;
#ifndef _WIN32
    // On non-Windows builds a sign-in the layout and environment would refuse fails here, before
    // any request goes out.
    w.sign_in->before_sign_in = [launcher = w.launcher]() -> Status {
        if (auto refused = sign_in_would_be_refused(launcher->layout, launcher->env)) return std::unexpected(*refused);
        return {};
    };
#endif
    w.skins = std::make_shared<skins::SkinServices>(skins::SkinServices::from_bases(w.bases, ca));
    w.skins->sessions = w.sessions;
    w.friends = std::make_shared<friends::FriendsServices>(friends::FriendsServices::from_bases(w.bases, ca));
    w.friends->sessions = w.sessions;
    w.hosting = std::make_shared<hosting::HostingContext>(hosting::hosting_context_for(w.bases, ca));
    w.hosting->sessions = w.sessions;
    w.content = std::make_shared<content::ContentPlace>(content::content_place(layout, env, w.bases));
    w.game = game_services(w, overrides);
    // relaunch and create_tray stay empty; manage_launcher sets create_tray on a copy, leaving
    // this composition unchanged.
    w.self_update = std::make_shared<commands::SelfUpdateSetup>(
        commands::SelfUpdateSetup{.bases = w.bases, .tune_config = {}, .relaunch = {}});
    w.settings = std::make_shared<commands::SettingsHooks>(commands::SettingsHooks{
        .startup = platform::system_startup_entry(env),
        .current_executable = w.launcher->current_executable,
        .create_tray = {},
    });
    return w;
}

}  // namespace mv::launcher
