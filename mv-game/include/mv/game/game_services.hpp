#pragma once
// What the game job and the launch take from the launcher besides its hosts and the log: how processes
// start, the release server and the Minecraft data service. The composition root builds it once and
// registers it as managed state; tests register fakes.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "mv/common/error.hpp"
#include "mv/common/thread.hpp"
#include "mv/game/hosts.hpp"
#include "mv/home/log.hpp"
#include "mv/common/services.hpp"
#include "mv/game/progress_throttle.hpp"
#include "mv/home/launcher_env.hpp"
#include "mv/platform/process.hpp"
#include "mv/game/ports.hpp"
#include "mv/release/release_key.hpp"

namespace mv::game {

// A launch prepares its start off the window's thread, which goes on taking commands meanwhile: while it is
// under way no game job begins (it would give new files to what the launch looks at) and no second launch.
struct StartGate {
    std::mutex mutex;
    bool launching = false;
};

struct GameServices {
    std::shared_ptr<platform::ProcessStarter> processes = std::make_shared<platform::SystemProcessStarter>();
    // Makes the Minecraft data service of one job that does not skip the assets; a job without one
    // fails rather than report a game it did not make complete.
    std::function<std::shared_ptr<AssetsService>()> minecraft_assets;
    // The release server's base as the launcher decided it at start.
    ServiceBases bases = ServiceBases::production();
    // The key release manifests must be signed with. Only tests sign with another.
    release::ReleaseKey release_key = release::builtin_release_key();
    std::chrono::milliseconds retry_delay{1000};
    // How a job waits before trying again; empty: its thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::filesystem::path ca_file;  // the composition's extra trusted authority
    JobClock clock = steady_job_clock();
    // How the threads of a job (installer, reporter) and the exit watcher's thread are started; tests
    // make them fail.
    std::function<Result<Thread>(ThreadOptions, std::function<void()>)> start_job_thread = start_thread;
    std::function<Result<Thread>(ThreadOptions, std::function<void()>)> start_watcher = start_thread;
    std::shared_ptr<StartGate> start_gate = std::make_shared<StartGate>();
};

// Everything a game job or a launch reaches, looked up once.
struct GameContext {
    std::shared_ptr<const home::Log> log;
    std::shared_ptr<GameServices> services;
    std::shared_ptr<const home::LauncherEnv> launcher;
    std::shared_ptr<JobHost> job;
    std::shared_ptr<RunHost> run;
};

// The options of the game's own threads (installer, reporter, exit watcher).
inline ThreadOptions job_thread(std::string name, bool detached) {
    ThreadOptions options;
    options.name = std::move(name);
    options.detached = detached;
    return options;
}

}  // namespace mv::game
