#pragma once
// The window operations the commands, the tray and the start-up share. Windows are always looked up by
// label; an absent window makes every operation a no-op.

#include <chrono>
#include <string_view>

#include "mv/webview/command.hpp"

namespace mv::commands {

using webview::AppHandle;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splash";
inline constexpr std::string_view kTrayId = "main";

// How long quitting waits at most for the presence worker to clear the activity and close the pipe.
inline constexpr std::chrono::milliseconds kQuitPresenceWait{500};

// Marks quitting, clears the Discord activity (waiting for that at most kQuitPresenceWait) and ends the
// event loop with code 0.
void quit_app(AppHandle& app);
void hide_or_minimize_main_window(AppHandle& app, bool hide);
// Closing the main window while the launcher keeps running in the background: hides it, for the tray
// icon to bring back; where no tray icon shows at that moment (none could be made, or the desktop has
// no tray host to show it), nothing but a second start would bring it back, so it only goes down to the
// task bar.
void put_main_window_away(AppHandle& app);
// "main" (shown, restored, focused) once the front end is ready, else "splash" (shown, focused).
void show_ready_window(AppHandle& app);

// What a second instance asks of this one: show, restore and focus the main window.
void bring_main_window_forward(AppHandle& app);

}  // namespace mv::commands
