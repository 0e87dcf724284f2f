#pragma once
// What the game job and the launch take from the windowed shell besides AppState and the log: where
// events go, how processes start, the main window, and the Minecraft data service. The shell registers
// one as managed state; tests register fakes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "mv/common/error.hpp"
#include "mv/common/thread.hpp"
#include "mv/home/events.hpp"
#include "mv/home/log.hpp"
#include "mv/launcher/app_state.hpp"
#include "mv/launcher/install/progress_throttle.hpp"
#include "mv/launcher/presence_channel.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/process.hpp"
#include "mv/release/game_job.hpp"
#include "mv/release/release_key.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher::install {

class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Hides "main" when `hide`, minimizes it otherwise; nothing when there is no such window.
    virtual void hide_or_minimize_main_window(bool hide) = 0;
    // Shows, restores and focuses "main" once the page is ready, else shows "splash".
    virtual void show_ready_window() = 0;
};

struct GameServices {
    std::shared_ptr<home::EventSink> events;
    std::shared_ptr<platform::ProcessStarter> processes = std::make_shared<platform::SystemProcessStarter>();
    std::shared_ptr<MainWindow> window;  // none: nothing to hide or show (console, tests)
    // The Minecraft data service of a job that does not skip the assets; none: no such service is wired
    // in this build and the assets step is left out.
    std::function<std::shared_ptr<release::AssetsService>()> minecraft_assets;
    // What the presence worker shows while no game runs.
    PresenceActivity launcher_activity;
    // The key release manifests must be signed with. Only tests sign with another.
    release::ReleaseKey release_key = release::builtin_release_key();
    std::chrono::milliseconds retry_delay{1000};
    JobClock clock = steady_job_clock();
};

// Everything a game job or a launch reaches, looked up once.
struct GameContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<const home::Log> log;
    std::shared_ptr<GameServices> services;
    std::shared_ptr<platform::DataProtector> protector;
};

// The options of the game's own threads (installer, reporter, exit watcher).
inline ThreadOptions job_thread(std::string name, bool detached) {
    ThreadOptions options;
    options.name = std::move(name);
    options.detached = detached;
    return options;
}

// From the application's managed state; the error names what is missing.
Result<GameContext> game_context(webview::AppHandle* app, std::string_view command);

}  // namespace mv::launcher::install
