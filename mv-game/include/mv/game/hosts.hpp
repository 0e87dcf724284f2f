#pragma once
// What a game job and a launch report to the program that runs them. The game decides; the host keeps
// the state others read (is a job or a game running, the configuration) and shows it to the player.
// The windowed launcher turns these calls into its page's state, events and window; tests record them.
//
// The calls come from several threads: the thread that delivers commands (the window's event loop, for
// install_start), the launch's own worker (a launch may wait, and the window must go on meanwhile), the
// start-up thread (its game check), a job's reporter thread and the game's exit watcher. Implementations
// must be safe across threads; each method below says where it comes from.

#include <cstdint>
#include <optional>

#include "mv/common/error.hpp"
#include "mv/game/ports.hpp"
#include "mv/game/update_outcome.hpp"
#include "mv/home/config.hpp"

namespace mv::game {

// One game job at a time. The calls of one job come in order: begin, then from the job's reporter
// thread any number of reports and one finish (or abandon when the job never got going). The reporter of
// one job may still be finishing while the event loop asks `running` or begins the next.
class JobHost {
public:
    virtual ~JobHost() = default;
    // Takes the one job slot and shows `first`; false when a job holds it (nothing changes then). On the
    // thread that starts the job: the event loop (install_start) or the start-up thread.
    [[nodiscard]] virtual bool begin(GameJobMode mode, const ProgressReport& first) = 0;
    // On the job's reporter thread.
    virtual void report(const ProgressReport& report) = 0;
    // On the job's reporter thread, once, after the last report.
    virtual void finish(const Result<GameJobOutcome>& result) = 0;
    // The job could not start after `begin`: it ends as a failed job with `why` as its error. On the
    // thread that called `begin`, instead of any report or finish.
    virtual void abandon(const Error& why) = 0;
    // On the launch's thread, which refuses to start the game while a job runs.
    virtual bool running() = 0;
};

// Where a launch under way is: preparing the start (looking at the program, taking its digest), waiting
// while a start of the launcher goes through the game's files, or over (the game started or was refused).
enum class LaunchStep { Preparing, WaitingForStart, Ended };

// The running game and what the launch reads and changes around it. The launch calls it on its own
// thread (a worker, never the window's event loop); the game's exit watcher calls `mark_stopped`,
// `config_snapshot` and `show_window` on its thread when the game ends, while the event loop may be
// calling too.
class RunHost {
public:
    virtual ~RunHost() = default;
    // On the launch's thread.
    virtual bool is_running() = 0;
    // The game started as `pid`; the player sees it running. On the launch's thread.
    virtual void mark_running(std::uint32_t pid) = 0;
    // The game ended (with its code when known) or was never watched; the launcher is idle again. On the
    // exit watcher's thread, or on the launch's thread when no watcher could be started.
    virtual void mark_stopped(std::optional<std::int32_t> exit_code) = 0;
    // On the launch's thread, on the thread that starts a game job (the event loop or the start-up
    // thread), and on the exit watcher's thread.
    virtual home::Config config_snapshot() = 0;
    // On the launch's thread.
    virtual Status save_config(const home::Config& config) = 0;
    // Whether a Microsoft account is stored, which an online profile needs. On the launch's thread.
    virtual bool has_account() = 0;
    // Hides the main window when `hide`, minimizes it otherwise; nothing when there is none. On the
    // launch's thread.
    virtual void hide_or_minimize(bool hide) = 0;
    // Brings the launcher's window back once the game has ended. On the exit watcher's thread, or on the
    // launch's thread when no watcher could be started.
    virtual void show_window() = 0;
    // Shows the player where the launch is, so that a launch that waits says so and why. On the launch's
    // thread; nothing by default (the console shows nothing).
    virtual void launch_step(LaunchStep step) { (void)step; }
};

}  // namespace mv::game
