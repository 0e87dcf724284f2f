/*
 * Runs the launcher's start-up work: a screenshot script when its environment variable names a
 * folder, otherwise the normal sequence. That sequence reports progress on the splash, runs the
 * update-check hook and picks a game job from the config and game readiness. It then waits for the
 * UI to be ready, fades and closes the splash, and shows the main window. Only after that does it
 * pass the job to the start_game_check hook.
 */
#include "mv/launcher/app/startup.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "mv/launcher/app/presence_sender.hpp"
#include "mv/home/log.hpp"
#include "mv/launcher/app/screenshot.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/state/app_state.hpp"
#include "mv/game/game_exe.hpp"
#include "mv/game/game_services.hpp"
#include "mv/home/managed_game.hpp"
#include "mv/home/launcher_env.hpp"
#include "mv/platform/process.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

constexpr auto kReadyPoll = std::chrono::milliseconds(40);
// Gives the splash's fade time to play before the window is closed.
constexpr auto kFadePause = std::chrono::milliseconds(260);

void run_normal_sequence(const std::shared_ptr<AppHandle>& app, const StartupHooks& hooks) {
    auto state = app->state().try_get<state::AppState>();
    auto launcher = app->state().try_get<home::LauncherEnv>();
    // Without the app state or the launcher environment, nothing is shown or started.
    if (!state || !launcher) return;
    const platform::EnvReader& env = launcher->env;

    commands::emit_splash_loading(*app, "Starting…");
    state::refresh_presence(*state, launcher_presence_activity());
    commands::emit_splash_loading(*app, "Checking for launcher updates…");
    if (hooks.check_launcher_update) hooks.check_launcher_update(app);

    const home::Config config = state::snapshot_config(*state);
    // As `play` would find the game: the launcher's program without its verified record is not installed, and
    // one `play` would refuse is checked, so that the Play page offers its repair.
    const auto services = app->state().try_get<game::GameServices>();
    const auto readiness = game::game_readiness(
        game::find_game_exe(config, launcher->layout, launcher->executable_or_empty()), launcher->layout,
        game::release_check_key(config, launcher->layout,
                                services ? services->release_key : release::builtin_release_key()));
    // An empty job starts nothing. The job is "install" when decide_game_job says so, "check" when
    // the game needs repair, and "assets" only when the hook reports assets incomplete; with no
    // such hook, assets count as complete.
    std::string_view job;
    if (decide_game_job(config, env, readiness != game::GameReadiness::NotInstalled) == GameJobRule::Install) {
        job = "install";
    } else if (readiness == game::GameReadiness::NeedsRepair) {
        job = "check";
    } else {
        const bool complete = !hooks.assets_complete || hooks.assets_complete(kStartupAssetsVersion, true);
        if (!complete) job = "assets";
    }

    // The ui_ready wait below has no limit and polls every 40 ms.
    commands::emit_splash_loading(*app, "Preparing launcher tabs…");
    while (!state->ui_ready.load(std::memory_order_acquire)) std::this_thread::sleep_for(kReadyPoll);
    (void)app->emit_to(commands::kSplashWindow, commands::kSplashFadeEvent, "null");
    std::this_thread::sleep_for(kFadePause);
    if (auto splash = app->window(commands::kSplashWindow)) splash->close();
    commands::show_ready_window(*app);
    if (!job.empty() && hooks.start_game_check) hooks.start_game_check(app, job);
}

}  // namespace

// Installs only a game the launcher manages, and only with auto-updates on or no game program
// found. Example: a managed game with auto-updates off and its program present gives AssetProbe,
// and the same game with the program missing gives Install.
GameJobRule decide_game_job(const home::Config& config, const platform::EnvReader& env, bool game_exe_present) {
    if (!home::launcher_manages_game(config.game_path.has_value(), env)) return GameJobRule::AssetProbe;
    if (config.settings.auto_updates || !game_exe_present) return GameJobRule::Install;
    return GameJobRule::AssetProbe;
}

void startup_thread(const std::shared_ptr<AppHandle>& app, const StartupHooks& hooks) {
    auto launcher = app->state().try_get<home::LauncherEnv>();
    if (!launcher) return;
    const platform::EnvReader& env = launcher->env;
    // The variable's value is the folder the screenshots go to; a screenshot run takes the place
    // of the normal sequence.
    if (auto folder = env(kScreenshotEnv)) {
        ScreenshotRun run;
        run.folder = fs::path(*folder);
        run.script = screenshot_script(env);
        run_screenshot_script(app, std::move(run));
        return;
    }
    run_normal_sequence(app, hooks);
}

}  // namespace mv::launcher
