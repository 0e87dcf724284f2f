/*
 * Runs the launcher's self-update check with what the application manages, either inline or on a
 * detached thread. update_parts fetches five shared objects from the app state and gives nothing
 * if any is missing, in which case both entry points quietly return. The driver context's
 * callbacks hold copies of these shared pointers. Settings are re-read from a fresh config
 * snapshot on each call, and every state change goes out through the event sink.
 */
#include "mv/commands/update/update_hook.hpp"

#include <fmt/format.h>

#include "mv/common/thread.hpp"
#include "mv/commands/window/splash_events.hpp"
#include "mv/state/app_state.hpp"
#include "mv/home/launcher_env.hpp"
#include "mv/state/events.hpp"
#include "mv/selfupdate/driver.hpp"

namespace mv::commands {

namespace {

// Shared pointers keep each part alive for as long as callbacks holding them exist, even on
// another thread.
struct UpdateParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<home::Log> log;
    std::shared_ptr<state::EventSink> sink;
    std::shared_ptr<home::LauncherEnv> launcher;
    std::shared_ptr<SelfUpdateSetup> setup;
};

std::optional<UpdateParts> update_parts(webview::AppHandle& app) {
    UpdateParts parts{app.state().try_get<state::AppState>(), app.state().try_get<home::Log>(),
                      app.state().try_get<state::EventSink>(), app.state().try_get<home::LauncherEnv>(),
                      app.state().try_get<SelfUpdateSetup>()};
    if (!parts.state || !parts.log || !parts.sink || !parts.launcher || !parts.setup) return std::nullopt;
    return parts;
}

}  // namespace

void run_launcher_update_check(const std::shared_ptr<webview::AppHandle>& app, bool install_always) {
    auto parts = update_parts(*app);
    if (!parts) return;
    auto state = parts->state;
    auto sink = parts->sink;
    const home::Layout& layout = parts->launcher->layout;
    selfupdate::UpdateDriverContext ctx{
        .log = [log = parts->log](std::string_view line) { log->append(line); },
        .env = layout.env(),
        .folders = {.home = layout.home_dir(), .downloads = layout.downloads_dir()},
        .bases = parts->setup->bases,
        .exe_path = parts->launcher->executable_or_empty(),
        .settings =
            [state] {
                const home::Config config = state::snapshot_config(*state);
                return selfupdate::UpdateSettings{.game_path_set = config.game_path.has_value(),
                                                  .auto_updates = config.settings.auto_updates};
            },
        .publish =
            [state, sink](const state::LauncherUpdateState& update) {
                state::emit_launcher_update(state->launcher_update, *sink, update);
            },
        .splash_progress = [app](float p, std::string_view text) { emit_splash_progress(*app, p, text); },
        .clear_presence =
            [state] {
                auto sender = state::lock_member(state->presence, "presence");
                // The send result is dropped; clearing is best effort and happens only while a
                // sender is stored.
                if (*sender) (void)(*sender)->send(state::PresenceClear{});
            },
        .relaunch = parts->setup->relaunch,
        .tune_config = parts->setup->tune_config,
    };
    selfupdate::check_launcher_update(ctx, install_always);
}

void start_launcher_update_run(const std::shared_ptr<webview::AppHandle>& app) {
    // Detached, so the caller returns at once, and the AppHandle pointer copied into the lambda
    // keeps the app alive until the check ends.
    auto started = start_thread(
        ThreadOptions{.name = "launcher-update", .stack_size = kDefaultThreadStack, .detached = true, .on_failure = {}},
        [app] { run_launcher_update_check(app, true); });
    if (started) return;
    // The page waits for a "launcher://update" state; without a thread none would ever come.
    auto parts = update_parts(*app);
    // Without the shared parts there is no sink to tell the page, so the thread failure is dropped
    // silently.
    if (!parts) return;
    parts->log->append(fmt::format("could not start the launcher update: {}", started.error()));
    // The error state carries the display text of the thread failure.
    state::emit_launcher_update(
        parts->state->launcher_update, *parts->sink,
        state::LauncherUpdateState{"error", std::nullopt, std::nullopt, started.error().display()});
}

}  // namespace mv::commands
