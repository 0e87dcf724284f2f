/*
 * Window actions shared by commands and other callers: quitting, putting the main window away, and
 * showing whichever window fits the start-up stage. Each action looks windows up by id and does
 * nothing when one is missing. show_ready_window picks the main window only after the page has
 * reported ready, and the splash otherwise.
 */
#include "mv/commands/window/window_ops.hpp"

#include "mv/state/app_state.hpp"

namespace mv::commands {

namespace {

std::shared_ptr<state::AppState> app_state(AppHandle& app) { return app.state().try_get<state::AppState>(); }

}  // namespace

void quit_app(AppHandle& app) {
    if (auto state = app_state(app)) {
        state->quitting.store(true, std::memory_order_release);
        // The sender is moved out under the lock and finished after the lock is released, so the
        // wait does not hold the presence lock.
        std::unique_ptr<state::PresenceSender> presence;
        {
            auto sender = state::lock_member(state->presence, "presence");
            presence = std::move(*sender);
        }
        // The process ends right after the event loop; without this wait Discord would go on showing
        // the launcher until it noticed the pipe had closed.
        if (presence) presence->finish(kQuitPresenceWait);
    }
    app.exit(0);
}

void hide_or_minimize_main_window(AppHandle& app, bool hide) {
    auto main = app.window(kMainWindow);
    if (!main) return;
    if (hide) main->hide();
    else main->minimize();
}

// Hides to the tray when the tray icon is shown, and minimizes otherwise.
void put_main_window_away(AppHandle& app) { hide_or_minimize_main_window(app, app.tray_shown(kTrayId)); }

void show_ready_window(AppHandle& app) {
    auto state = app_state(app);
    if (state && state->ui_ready.load(std::memory_order_acquire)) {
        if (auto main = app.window(kMainWindow)) {
            main->show();
            main->unminimize();
            main->focus();
        }
        return;
    }
    if (auto splash = app.window(kSplashWindow)) {
        splash->show();
        splash->focus();
    }
}

void bring_main_window_forward(AppHandle& app) {
    if (auto main = app.window(kMainWindow)) {
        main->unminimize();
        main->show();
        main->focus();
    }
}

}  // namespace mv::commands
