#pragma once
// The window operations the commands, the tray and the start-up share. Windows are always looked up by
// label; an absent window makes every operation a no-op.

#include <string_view>

#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::AppHandle;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splash";

// Marks quitting, clears the Discord activity and ends the event loop with code 0.
void quit_app(AppHandle& app);
void hide_or_minimize_main_window(AppHandle& app, bool hide);
// "main" (shown, restored, focused) once the front end is ready, else "splash" (shown, focused).
void show_ready_window(AppHandle& app);

// What a second instance asks of this one: show, restore and focus the main window.
void bring_main_window_forward(AppHandle& app);

}  // namespace mv::launcher
