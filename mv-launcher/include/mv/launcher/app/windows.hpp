#pragma once
// The launcher's two windows, its tray icon and the window operations the rest of the launcher uses.
// Windows are always looked up by label; an absent window makes every operation a no-op.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/home/layout.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::AppHandle;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splash";
// What a second instance looks for; it must stay the main window's title.
inline constexpr std::string_view kMainWindowTitle = "Marvolt";
inline constexpr std::string_view kTrayId = "main";

// The web views' shared profile: cookies, storage and caches of the front end.
std::filesystem::path webview_profile_dir(const home::Layout& layout);
webview::WindowSpec splash_window_spec(const std::filesystem::path& profile_dir);
webview::WindowSpec main_window_spec(const std::filesystem::path& profile_dir);

struct TrayLabels {
    std::string open;
    std::string quit;
    bool operator==(const TrayLabels&) const = default;
};
// Polish only for exactly "pl".
TrayLabels tray_labels(std::string_view language);

// The body of the start-up thread, handed a share of the application.
using StartupBody = std::function<void(std::shared_ptr<AppHandle>)>;

// Makes the profile folder, the splash and main windows and the tray icon, then starts the start-up
// thread; the error of a window that could not be built stops it.
Status setup_windows(const std::shared_ptr<AppHandle>& app, StartupBody startup);

// Removes the tray icon (false) or makes it when missing (true).
void create_tray(AppHandle& app, bool keep_in_background);
void on_tray_menu_event(AppHandle& app, std::string_view item_id);
void on_tray_icon_event(AppHandle& app, const webview::TrayIconEvent& event);

// A close request of "main" hides it while keep_in_background is on and the launcher is not quitting.
void handle_window_event(AppHandle& app, webview::Window& window, webview::WindowEvent& event);

// Marks quitting, clears the Discord activity and ends the event loop with code 0.
void quit_app(AppHandle& app);
void hide_or_minimize_main_window(AppHandle& app, bool hide);
// "main" (shown, restored, focused) once the front end is ready, else "splash" (shown, focused).
void show_ready_window(AppHandle& app);

// What a second instance asks of this one: show, restore and focus the main window.
void bring_main_window_forward(AppHandle& app);

}  // namespace mv::launcher
