#pragma once
// What a game job and a launch report to the program that runs them. The game decides; the host keeps
// the state others read (is a job or a game running, the configuration) and shows it to the player.
// The windowed launcher turns these calls into its page's state, events and window; tests record them.

#include <cstdint>
#include <optional>

#include "mv/common/error.hpp"
#include "mv/game/ports.hpp"
#include "mv/game/update_outcome.hpp"
#include "mv/home/config.hpp"

namespace mv::game {

// One game job at a time. The calls of one job come in order: begin, then from the job's reporter
// thread any number of reports and one finish (or abandon when the job never got going).
class JobHost {
public:
    virtual ~JobHost() = default;
    // Takes the one job slot and shows `first`; false when a job holds it (nothing changes then).
    virtual bool begin(game::GameJobMode mode, const game::ProgressReport& first) = 0;
    virtual void report(const game::ProgressReport& report) = 0;
    virtual void finish(const Result<GameJobOutcome>& result) = 0;
    // The job could not start after `begin`: it ends as a failed job with `why` as its error.
    virtual void abandon(const Error& why) = 0;
    virtual bool running() = 0;
};

// The running game and what the launch reads and changes around it.
class RunHost {
public:
    virtual ~RunHost() = default;
    virtual bool is_running() = 0;
    // The game started as `pid`; the player sees it running.
    virtual void mark_running(std::uint32_t pid) = 0;
    // The game ended (with its code when known) or was never watched; the launcher is idle again.
    virtual void mark_stopped(std::optional<std::int32_t> exit_code) = 0;
    virtual home::Config config_snapshot() = 0;
    virtual Status save_config(const home::Config& config) = 0;
    // Whether a Microsoft account is stored, which an online profile needs.
    virtual bool has_account() = 0;
    // Hides the main window when `hide`, minimizes it otherwise; nothing when there is none.
    virtual void hide_or_minimize(bool hide) = 0;
    // Brings the launcher's window back once the game has ended.
    virtual void show_window() = 0;
};

}  // namespace mv::game
