#pragma once
// The launcher's two windows and its tray icon: how they are made and how they answer the toolkit's
// events. The operations the commands use too are in window_ops.hpp.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/commands/window/window_ops.hpp"
#include "mv/home/layout.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::AppHandle;

// What a second instance looks for; it must stay the main window's title.
inline constexpr std::string_view kMainWindowTitle = "Marvolt";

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

// A close request of "main" hides it while keep_in_background is on and the launcher is not quitting;
// without a tray icon to bring it back it minimizes it instead. With keep_in_background off the close
// goes ahead and quits the launcher (`quit_app`).
void handle_window_event(AppHandle& app, webview::Window& window, webview::WindowEvent& event);

}  // namespace mv::launcher
