#pragma once
// The application on GTK 3 and WebKitGTK: the event loop, the windows with their web views, the app's
// address scheme, the command channel, events to the pages and the tray icon. The header names no
// toolkit type, so the launcher's own code builds without the toolkit's headers.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/platform/message_dialog.hpp"
#include "mv/webview/asset_scheme.hpp"
#include "mv/webview/command.hpp"
#include "mv/webview/window.hpp"
#include "mv/webview/window_host.hpp"

namespace mv::webview {

struct AppConfig {
    std::string application_id;  // reverse-domain name
    CommandHandler commands;
    // Runs once on the event loop's thread when the loop has started.
    std::function<Status(const std::shared_ptr<AppHandle>& app)> setup;
    WindowEventHandler on_window_event;
    // The files the app's scheme serves.
    AssetTable assets;
    // Hears, one line each, what was found in a web-view profile folder and done about it (made anew,
    // narrowed, or not used), for the application's log.
    std::function<void(std::string_view line)> notice;
};

class GtkApp final : public AppHandle {
public:
    explicit GtkApp(AppConfig config);
    ~GtkApp() override;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    // Opens the display and prepares the toolkit on this thread, which then has to run the loop.
    Status build();
    // Runs the event loop until exit() and answers its code; "Failed to setup app: {}" when the setup
    // hook failed (the loop then ends at once, with no window left).
    Result<int> run();

    std::shared_ptr<Window> window(std::string_view label) override;
    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override;
    Status emit(std::string_view event, std::string_view compact_json_payload) override;
    Status emit_to(std::string_view label, std::string_view event, std::string_view compact_json_payload) override;
    Status set_tray(TraySpec spec) override;
    void remove_tray(std::string_view id) override;
    bool has_tray(std::string_view id) override;
    // Asks the session bus, waiting for it a short while at most.
    bool tray_shown(std::string_view id) override;
    void exit(int code) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The windows for pages from the web on this application's event loop, to be registered as managed
// state under `WindowHost`. Such a window gets no command channel and no events, and asks its
// navigation policy before every navigation. The host holds the application weakly: once the
// application is gone every call fails.
std::shared_ptr<WindowHost> make_window_host(const std::shared_ptr<GtkApp>& app);

// Runs `fn` on the event loop's thread: at once when called there, posted otherwise.
void run_on_main(std::function<void()> fn);
bool on_main_thread();

// An error dialog of the toolkit, with the text also on standard error. Without a display only the
// text on standard error remains. Call it on the thread that runs (or will run) the event loop.
class GtkMessageDialog final : public platform::MessageDialog {
public:
    void show_error(std::string_view caption, std::string_view text) override;
};

}  // namespace mv::webview
