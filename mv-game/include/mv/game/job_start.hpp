#pragma once
// Starting a game job: the job slot taken through the job host, the installer thread and the reporter
// thread joined by one channel, the reporter handing every report and the outcome to the host.

#include <optional>
#include <string_view>

#include "mv/common/thread.hpp"
#include "mv/game/game_services.hpp"
#include "mv/game/ports.hpp"

namespace mv::game {

// The settings of one job from the configuration and the launcher's environment.
GameJobConfig read_env_config(bool game_path_set, GameJobMode mode, const home::Log& log,
                              const home::LauncherEnv& launcher, const GameServices& services);

struct GameJobThreads {
    Thread installer;
    Thread reporter;
    void join() {
        if (installer.joinable()) installer.join();
        if (reporter.joinable()) reporter.join();
    }
};

enum class JobThreadMode { Detached, Joinable };

// Starts a job unless one runs or a launch is under way (launch_under_way); false then, and nothing changes. The threads are detached
// unless a test asks for them to be joinable, and then handed back through `threads`.
[[nodiscard]] bool start_game_check(const GameContext& context, GameJobMode mode,
                                    JobThreadMode thread_mode = JobThreadMode::Detached,
                                    GameJobThreads* threads = nullptr);

}  // namespace mv::game
