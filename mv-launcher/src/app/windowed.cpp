// The windowed launcher: the toolkit's application, its windows and tray on top of the world that both
// modes share. It is built into the window module that the executable carries and loads only when a
// window starts, so that the console tool never maps GTK or WebKit.
#include "mv/launcher/app/entry.hpp"
#include "mv/launcher/app/window_module.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "mv/common/thread.hpp"
#include "mv/discord/activity.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/home/migration.hpp"
#include "mv/launcher/app/app_events.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/launcher/app/entry_args.hpp"
#include "mv/launcher/app/panic.hpp"
#include "mv/launcher/app/presence_sender.hpp"
#include "mv/launcher/app/screenshot.hpp"
#include "mv/launcher/app/start_instance.hpp"
#include "mv/launcher/app/startup.hpp"
#include "mv/commands/update/update_hook.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/state/app_state.hpp"
#include "mv/commands/dispatch.hpp"
#include "mv/console/console.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"
#include "mv/platform/clock.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/desktop_open.hpp"
#include "mv/release/installed.hpp"
#include "mv/web_assets/assets.hpp"
#include "mv/selfupdate/relaunch.hpp"
#include "mv/webview/gtk_app.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

std::optional<state::InstalledInfo> installed_game(const home::Layout& layout) {
    auto info = release::read_installed_version(layout.game_dir());
    if (!info) return std::nullopt;
    return state::InstalledInfo{info->version, info->build};
}

// The main window as the game's launch and exit watch see it.
class AppMainWindow final : public commands::MainWindow {
public:
    explicit AppMainWindow(std::weak_ptr<webview::AppHandle> app) : app_(std::move(app)) {}
    void hide_or_minimize_main_window(bool hide) override {
        if (auto app = app_.lock()) commands::hide_or_minimize_main_window(*app, hide);
    }
    void show_ready_window() override {
        if (auto app = app_.lock()) commands::show_ready_window(*app);
    }

private:
    std::weak_ptr<webview::AppHandle> app_;
};

[[noreturn]] void end_process(int code) {
    // Worker threads may still run; the process ends here without running their objects' clean-up.
    std::fflush(nullptr);
    std::_Exit(code);
}

int launcher_error(const home::Log& log, std::string_view text) {
    log.append(fmt::format("launcher error: {}", text));
    std::fprintf(stderr, "Launcher error: %.*s\n", static_cast<int>(text.size()), text.data());
    return 1;
}

int run_windowed(const EntryArgs& /*entry*/, const commands::Composition& world, home::Config config) {
    const platform::EnvReader& env = world.launcher->env;
    const home::Layout& layout = world.launcher->layout;
    // The single-instance lock was taken by the entry, before the start changed anything in the folders.
    selfupdate::clean_old_launcher_files();

    const fs::path data_dir = layout.data_dir();
    std::error_code ec;
    const bool first_run = !fs::exists(data_dir / home::kConfigFileName, ec) || ec;
    auto presence = start_presence_sender(discord::discord_client_id(env), env);
    state::AppStateInit init{.data_path = data_dir,
                             .config = std::move(config),
                             .installed = installed_game(layout),
                             .first_run = first_run,
                             .presence = std::move(presence)};

    const StartupHooks hooks = startup_hooks(world);
    webview::AppConfig app_config;
    app_config.application_id = std::string(kApplicationId);
    app_config.commands = commands::dispatch_command;
    app_config.setup = [hooks](const std::shared_ptr<webview::AppHandle>& app) {
        return setup_windows(app, [hooks](std::shared_ptr<webview::AppHandle> a) { startup_thread(a, hooks); });
    };
    app_config.on_window_event = handle_window_event;
    app_config.assets = web_assets::asset_table();
    app_config.notice = [log = world.log](std::string_view line) { log->append(line); };

    // The application object is made on a thread of its own with a large stack, as the framework's
    // context always has been; nothing of the toolkit is touched there.
    std::shared_ptr<webview::GtkApp> app;
    auto maker = start_thread(
        ThreadOptions{.name = "app-context", .stack_size = kContextStack, .detached = false, .on_failure = {}},
        [&] { app = std::make_shared<webview::GtkApp>(std::move(app_config)); });
    if (!maker) {
        report_panic(fmt::format("unable to create thread with 8MiB stack: {}", maker.error()));
        return kFatalExitCode;
    }
    maker->join();
    if (!app) {
        std::fprintf(stderr, "Creating the application context failed.\n");
        return kFatalExitCode;
    }

    // The toolkit's own pieces on top of the world every launcher shares.
    std::weak_ptr<webview::AppHandle> weak = app;
    WindowedPieces pieces{
        .events = std::make_shared<AppEventSink>(weak),
        .main_window = std::make_shared<AppMainWindow>(weak),
        .create_tray =
            [weak](bool keep_in_background) {
                if (auto a = weak.lock()) create_tray(*a, keep_in_background);
            },
        // The windows for the hosting dashboard's own pages, on the same event loop and profile.
        .window_host = webview::make_window_host(app),
    };
    manage_launcher(app, world, std::move(init), std::move(pieces));
    on_show_request([weak] {
        if (auto a = weak.lock()) commands::bring_main_window_forward(*a);
    });

    if (auto built = app->build(); !built) return launcher_error(*world.log, built.error().display());
    auto code = app->run();
    if (!code) {
        report_panic(code.error().display());
        end_process(kFatalExitCode);
    }
    end_process(*code);
}

}  // namespace

}  // namespace mv::launcher

extern "C" void mv_launcher_show_start_error(std::string_view text) {
    mv::webview::GtkMessageDialog().show_error(mv::launcher::kMainWindowTitle, text);
}

extern "C" int mv_launcher_run_windowed(const mv::launcher::EntryArgs& entry, const mv::commands::Composition& world,
                                        mv::home::Config config) {
    return mv::launcher::run_windowed(entry, world, std::move(config));
}
