#pragma once
// Starting a game job: the install state in AppState, the installer thread and the reporter thread
// joined by one channel, and the events "install://progress" and "install://finished".

#include <optional>
#include <string_view>

#include "mv/common/thread.hpp"
#include "mv/state/events.hpp"
#include "mv/game/game_services.hpp"
#include "mv/game/update_outcome.hpp"
#include "mv/game/ports.hpp"
#include "mv/release/installed.hpp"

namespace mv::launcher::install {

// The settings of one job from the configuration and the launcher's environment.
release::GameJobConfig read_env_config(bool game_path_set, release::GameJobMode mode, const home::Log& log,
                                       const LauncherEnv& launcher, const GameServices& services);

// A report as the page sees it, with its fraction: min(1, done / total), null when total is 0.
InstallProgress install_progress_from(const release::ProgressReport& report);

// The record the page shows for a finished job.
InstallFinished install_finished_for(const Result<GameJobOutcome>& result, std::optional<InstalledInfo> installed);

std::optional<InstalledInfo> installed_info(const std::filesystem::path& game_folder, const release::ReleaseKey& key);

struct GameJobThreads {
    Thread installer;
    Thread reporter;
    void join() {
        if (installer.joinable()) installer.join();
        if (reporter.joinable()) reporter.join();
    }
};

enum class JobThreadMode { Detached, Joinable };

// Starts a job unless one runs; false when one did (nothing changes then). The threads are detached
// unless a test asks for them to be joinable, and then handed back through `threads`.
bool start_game_check(const GameContext& context, release::GameJobMode mode,
                      JobThreadMode thread_mode = JobThreadMode::Detached, GameJobThreads* threads = nullptr);

}  // namespace mv::launcher::install
