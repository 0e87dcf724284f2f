/*
 * Builds the launcher's splash and main windows and its tray icon, and handles their events.
 * setup_windows runs at application setup. It makes the webview profile folder under the cache
 * folder, creates the splash and then the hidden main window on that shared profile, and adds the
 * tray when the settings keep the launcher in the background. It then starts a detached thread for
 * the start-up body. The tray and window-event handlers send their actions to commands: show the
 * ready window, quit, or put the main window away instead of closing it.
 */
#include "mv/launcher/app/windows.hpp"

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/thread.hpp"
#include "mv/home/log.hpp"
#include "mv/home/launcher_env.hpp"
#include "mv/state/app_state.hpp"
#include "mv/web_assets/assets.hpp"
#include "mv/webview/asset_scheme.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;
using webview::WindowSpec;

namespace {

constexpr std::string_view kTrayImage = "/img/tray.png";
// Stack size for the detached thread that runs the start-up body: 2 MiB.
constexpr std::size_t kStartupStack = 2 * 1024 * 1024;

// Both return null when the state store holds no such object, so every caller checks before use.
std::shared_ptr<state::AppState> app_state(AppHandle& app) { return app.state().try_get<state::AppState>(); }
std::shared_ptr<home::Log> app_log(AppHandle& app) { return app.state().try_get<home::Log>(); }

// The icon comes from the compressed web asset table, not from disk. A missing entry becomes an
// error that create_tray only logs.
Result<std::string> tray_png() {
    const web_assets::Asset* asset = web_assets::find_asset(kTrayImage);
    if (!asset) return fail("the tray image {} is missing", kTrayImage);
    return web_assets::decompress(*asset);
}

}  // namespace

fs::path webview_profile_dir(const home::Layout& layout) { return layout.cache_dir() / "webview"; }

WindowSpec splash_window_spec(const fs::path& profile_dir) {
    WindowSpec spec;
    spec.label = std::string(commands::kSplashWindow);
    spec.url = webview::app_url("splash.html");
    spec.title = "Marvolt Splash";
    spec.inner_size = {320, 340};
    spec.center = true;
    spec.decorations = false;
    spec.shadow = false;
    spec.resizable = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.focus = false;
    spec.data_dir = profile_dir;
    return spec;
}

WindowSpec main_window_spec(const fs::path& profile_dir) {
    WindowSpec spec;
    spec.label = std::string(commands::kMainWindow);
    spec.url = webview::app_url("index.html");
    spec.title = std::string(kMainWindowTitle);
    spec.inner_size = {1180, 720};
    spec.min_inner_size = webview::Size{1000, 620};
    spec.center = true;
    spec.decorations = false;
    spec.shadow = true;
    spec.visible = false;
    // The page's paper colour, so that no white flashes before the page has drawn.
    spec.background = webview::Rgba{255, 253, 245, 255};
    spec.data_dir = profile_dir;
    return spec;
}

TrayLabels tray_labels(std::string_view language) {
    if (language == "pl") return {"Otwórz Marvolt", "Zakończ"};
    return {"Open Marvolt", "Quit"};
}

Status setup_windows(const std::shared_ptr<AppHandle>& app, StartupBody startup) {
    auto launcher = app->state().try_get<home::LauncherEnv>();
    // A failure to create the profile folder is ignored here.
    if (launcher) (void)create_dirs(webview_profile_dir(launcher->layout));
    // Without a LauncherEnv, both windows get an empty data folder path.
    const fs::path profile = launcher ? webview_profile_dir(launcher->layout) : fs::path();
    // TRY returns early, so if the splash fails there is no main window, no tray and no start-up
    // thread.
    TRY(app->create_window(splash_window_spec(profile)));
    TRY(app->create_window(main_window_spec(profile)));
    // create_tray itself decides from keep_in_background whether a tray is added or removed.
    if (auto state = app_state(*app)) create_tray(*app, state::snapshot_config(*state).settings.keep_in_background);

    // Detached, so setup returns without waiting. The captured shared_ptr keeps the app handle
    // alive while the body runs.
    auto thread =
        start_thread(ThreadOptions{.name = "", .stack_size = kStartupStack, .detached = true, .on_failure = {}},
                     [app, startup = std::move(startup)] {
                         if (startup) startup(app);
                     });
    if (!thread) return fail("unable to start the start-up thread: {}", thread.error());
    return {};
}

void create_tray(AppHandle& app, bool keep_in_background) {
    // Turning the setting off removes any existing tray. Turning it on when a tray already exists
    // keeps the first one.
    if (!keep_in_background) {
        app.remove_tray(commands::kTrayId);
        return;
    }
    if (app.has_tray(commands::kTrayId)) return;
    auto state = app_state(app);
    // With no AppState the language is empty, which gives the English labels.
    const TrayLabels labels = tray_labels(state ? state::snapshot_config(*state).settings.language : std::string());

    // Tray failures are only logged, and only when a log exists; create_tray never reports them to
    // its caller.
    auto failed = [&](const Error& error) {
        if (auto log = app_log(app)) log->append(fmt::format("could not create the tray icon: {}", error));
    };
    auto png = tray_png();
    if (!png) return failed(png.error());

    // The callbacks hold a weak reference, so the tray does not keep the app alive, and events
    // that arrive after the app is gone are dropped.
    std::weak_ptr<AppHandle> weak = app.weak_from_this();
    webview::TraySpec spec;
    spec.id = std::string(commands::kTrayId);
    spec.tooltip = "Marvolt";
    spec.png = std::move(*png);
    spec.items = {{"open", labels.open}, {"quit", labels.quit}};
    spec.click_item = "open";
    spec.on_menu = [weak](std::string_view id) {
        if (auto app = weak.lock()) on_tray_menu_event(*app, id);
    };
    spec.on_icon = [weak](const webview::TrayIconEvent& event) {
        if (auto app = weak.lock()) on_tray_icon_event(*app, event);
    };
    if (auto made = app.set_tray(std::move(spec)); !made) failed(made.error());
}

void on_tray_menu_event(AppHandle& app, std::string_view item_id) {
    if (item_id == "open") commands::show_ready_window(app);
    else if (item_id == "quit") commands::quit_app(app);
}

void on_tray_icon_event(AppHandle& app, const webview::TrayIconEvent& event) {
    using webview::TrayIconEvent;
    // Only the release of a left click opens the window; a press or another button does nothing.
    if (event.kind == TrayIconEvent::Kind::Click && event.button == webview::MouseButton::Left &&
        event.state == webview::MouseButtonState::Up)
        commands::show_ready_window(app);
}

void handle_window_event(AppHandle& app, webview::Window& window, webview::WindowEvent& event) {
    // Only a close request on the main window is handled; the splash and other windows close
    // normally.
    if (event.kind != webview::WindowEventKind::CloseRequested || window.label() != commands::kMainWindow) return;
    auto state = app_state(app);
    // Once quitting is set, the close goes ahead unchanged, so a quit already under way is not
    // turned into hiding.
    if (!state || state->quitting.load(std::memory_order_acquire)) return;
    if (!state::snapshot_config(*state).settings.keep_in_background) {
        // The window closes and the launcher ends with it, as through its own close button: Discord is
        // told first.
        commands::quit_app(app);
        return;
    }
    // With keep_in_background on, the close is cancelled and the window is put away while the
    // launcher keeps running.
    event.prevent_close = true;
    commands::put_main_window_away(app);
}

}  // namespace mv::launcher
