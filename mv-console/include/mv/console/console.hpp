#pragma once
// The launcher's console tool: the same executable run with arguments manages play profiles, the client
// id and the game path, signs in and out, runs the game job and starts the game. It keeps no state
// between runs: everything it changes goes to launcher.json or auth.json. It never touches the windowed
// launcher's shared state and sends no events.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/home/config.hpp"
#include "mv/commands/login/sign_in_setup.hpp"
#include "mv/game/update_outcome.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/environment.hpp"
#include "mv/platform/process.hpp"
#include "mv/game/ports.hpp"
#include "mv/release/release_key.hpp"
#include "mv/state/events.hpp"

namespace mv::commands {
struct Composition;
}  // namespace mv::commands

namespace mv::console {

// The exit code of a command that failed (its error on standard error).
inline constexpr int kFailureExitCode = 2;

// Checks, installs or repairs the game client as `mode` says for this configuration (its `game_path`
// decides whether the release server may be used) and blocks until the job ends, reporting progress one
// message at a time.
using ConsoleGameJob = std::function<Result<game::GameJobOutcome>(const home::Config& config, game::GameJobMode mode,
                                                                  const game::ProgressSink& progress)>;
// Adds the game's environment (game folder, window size, ...) to the process about to start.
using ConsoleGameEnv = std::function<Status(platform::ProcessSpec& game, const home::Config& config)>;

// What the tool uses beyond its own files, all of it taken from the composition root's world
// (`console_services`).
struct ConsoleServices {
    ConsoleGameJob run_game_job;
    ConsoleGameEnv configure_game_env;
    std::shared_ptr<platform::DataProtector> protector;
    std::shared_ptr<platform::ProcessStarter> starter;
    std::shared_ptr<const home::Log> log;
    // The release recorded as installed in the game folder, none when nothing verified is there.
    std::function<std::optional<state::InstalledInfo>()> installed_release;
    // The key the installed release's record is signed with: `play` checks the program against it.
    release::ReleaseKey release_key = release::builtin_release_key();
    std::function<Result<std::filesystem::path>()> current_executable = platform::current_executable;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    commands::SignInSetup sign_in;
};

// The tool's services on the world of this process: the real game job (release server, Minecraft
// data), the game's environment, the protector, processes and the sign-in.
ConsoleServices console_services(const commands::Composition& world);

struct ConsoleContext {
    std::ostream& out;
    platform::EnvReader env;
    ConsoleServices services;
};

// Runs one console command on a loaded configuration: the exit code, or the error that ends the tool
// with code 2. Arguments beyond those a command reads are ignored.
Result<int> run_cli(const std::vector<std::string>& args, home::Config& config, const std::filesystem::path& data_dir,
                    ConsoleContext& context);

// The whole tool as the process runs it on `world`: creates the folders (a failure is no reason to
// stop), loads launcher.json, runs the command and turns an error into one line on `err` ("message:
// cause: ...") and exit code 2.
int run_console(std::vector<std::string> args, const commands::Composition& world, std::ostream& out = std::cout,
                std::ostream& err = std::cerr);

// The help text, every line ended by a line feed.
std::string_view console_help_text();

// Shows game-job progress: a new label at once, a repeated one at most about once a second. Each step
// ends on its full line: the report that completes a measure is always shown, and a step that the job
// leaves (a new phase, or the end of the job: `finish`) before reporting it complete gets its 100% line.
class ProgressPrinter {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    ProgressPrinter(std::ostream& out, Now now);
    void print(const game::ProgressReport& report);
    // The job ended well: its last step is complete.
    void finish();

private:
    void line(const std::string& text, const std::string& label, bool complete, bool open);

    std::ostream& out_;
    Now now_;
    std::string last_label_;
    bool last_complete_ = false;  // the last line showed its measure complete
    bool open_ = false;           // the last line showed a measure not yet complete
    game::ProgressPhase last_phase_ = game::ProgressPhase::Checking;
    std::chrono::steady_clock::time_point last_time_;
};

// "CURRENT", "UPDATE_AVAILABLE", ...
std::string_view outcome_code(game::GameJobOutcome::Kind kind);

}  // namespace mv::console
