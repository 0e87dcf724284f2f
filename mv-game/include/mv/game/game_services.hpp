#pragma once
// What the game job and the launch take from the launcher besides AppState and the log: where events
// go, how processes start, the main window, the release server and the Minecraft data service. The
// composition root builds it once and registers it as managed state; tests register fakes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "mv/common/error.hpp"
#include "mv/common/thread.hpp"
#include "mv/state/events.hpp"
#include "mv/home/log.hpp"
#include "mv/state/app_state.hpp"
#include "mv/common/services.hpp"
#include "mv/game/progress_throttle.hpp"
#include "mv/state/launcher_env.hpp"
#include "mv/state/presence_channel.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/process.hpp"
#include "mv/game/ports.hpp"
#include "mv/release/release_key.hpp"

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
    std::shared_ptr<EventSink> events;
    std::shared_ptr<platform::ProcessStarter> processes = std::make_shared<platform::SystemProcessStarter>();
    std::shared_ptr<MainWindow> window;  // none: nothing to hide or show (console, tests)
    // Makes the Minecraft data service of one job that does not skip the assets; a job without one
    // fails rather than report a game it did not make complete.
    std::function<std::shared_ptr<release::AssetsService>()> minecraft_assets;
    // The release server's base as the launcher decided it at start.
    ServiceBases bases = ServiceBases::production();
    // What the presence worker shows while no game runs.
    PresenceActivity launcher_activity;
    // The key release manifests must be signed with. Only tests sign with another.
    release::ReleaseKey release_key = release::builtin_release_key();
    std::chrono::milliseconds retry_delay{1000};
    std::filesystem::path ca_file;  // the composition's extra trusted authority
    JobClock clock = steady_job_clock();
    // How the exit watcher's thread is started; tests make it fail.
    std::function<Result<Thread>(ThreadOptions, std::function<void()>)> start_watcher = start_thread;
};

// Everything a game job or a launch reaches, looked up once.
struct GameContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<const home::Log> log;
    std::shared_ptr<GameServices> services;
    std::shared_ptr<platform::DataProtector> protector;
    std::shared_ptr<const LauncherEnv> launcher;
};

// The options of the game's own threads (installer, reporter, exit watcher).
inline ThreadOptions job_thread(std::string name, bool detached) {
    ThreadOptions options;
    options.name = std::move(name);
    options.detached = detached;
    return options;
}

}  // namespace mv::launcher::install
