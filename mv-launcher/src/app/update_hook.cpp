/*
 * Runs the launcher's self-update check for a running application. It takes the shared AppState
 * and log from the app's state store and wires them into an UpdateDriverContext of callbacks, then
 * hands that to check_launcher_update. The callbacks give the driver a fresh config snapshot,
 * publish update state through an AppEventSink, move the splash progress and clear presence.
 * Relaunch and config tuning are left empty.
 */
#include "mv/launcher/app/update_hook.hpp"

#include "mv/launcher/app/app_events.hpp"
#include "mv/launcher/app/startup.hpp"
#include "mv/launcher/app_state.hpp"
#include "mv/platform/process.hpp"
#include "mv/selfupdate/driver.hpp"

namespace mv::launcher {

void run_launcher_update_check(const std::shared_ptr<webview::AppHandle>& app, bool install_always) {
    auto state = app->state().try_get<AppState>();
    auto log = app->state().try_get<home::Log>();
    // Without either object in the store, the check is skipped silently.
    if (!state || !log) return;
    auto sink = std::make_shared<AppEventSink>(app);
    selfupdate::UpdateDriverContext ctx{
        .log = *log,
        .exe_path = platform::current_executable().value_or(std::filesystem::path()),
        .snapshot_config = [state] { return snapshot_config(*state); },
        .publish =
            [state, sink](const home::LauncherUpdateState& update) {
                selfupdate::emit_launcher_update(state->launcher_update, *sink, update);
            },
        .splash_progress = [app](float p, std::string_view text) { emit_splash_progress(*app, p, text); },
        .clear_presence =
            [state] {
                auto sender = lock_member(state->presence, "presence");
                // The send runs only when a presence sender exists, and its result is discarded.
                if (*sender) (void)(*sender)->send(PresenceClear{});
            },
        .relaunch = {},
        .tune_config = {},
    };
    selfupdate::check_launcher_update(ctx, install_always);
}

}  // namespace mv::launcher
