#pragma once
// The hand-over from the old launcher to the new one after a self-update: the old process starts the
// new executable with "--relaunched" and MARVOLT_RELAUNCHED_FROM and leaves; the new one waits for the
// old one to end and later removes what the swap left beside the executable.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/platform/environment.hpp"
#include "mv/platform/pid_wait.hpp"
#include "mv/platform/process.hpp"

namespace mv::selfupdate {

inline constexpr std::string_view kRelaunchedFromEnv = "MARVOLT_RELAUNCHED_FROM";
inline constexpr std::string_view kRelaunchedArg = "--relaunched";
inline constexpr std::chrono::milliseconds kPreviousLauncherWait{10'000};

// The program itself, exactly `args` (not this process's own arguments), MARVOLT_RELAUNCHED_FROM =
// `parent_pid` on top of this environment, and the program's folder as working folder.
platform::ProcessSpec build_relaunch_command(const std::filesystem::path& exe, std::vector<std::string> args,
                                             int parent_pid);

inline constexpr std::string_view kRelaunchFailed = "could not start the updated launcher";

// Starts the new launcher and ends this process with code 0 through `exit_process`. When the new
// launcher cannot be started this process stays: the error ("could not start the updated launcher:
// ...") is answered so that the caller reports it, since ending now would leave the player with no
// launcher at all. Returns otherwise only when `exit_process` does, which only a test's does.
Status relaunch_and_exit(const std::filesystem::path& exe, std::vector<std::string> args,
                         platform::ProcessStarter& starter, const std::function<void(int)>& exit_process);
// The real one: posix_spawn, then std::exit(0) with the normal at-exit clean-up; returns only the error
// of a start that failed.
Status relaunch_and_exit(const std::filesystem::path& exe, std::vector<std::string> args);

// The process id in MARVOLT_RELAUNCHED_FROM: white space around it allowed, one leading "+",
// otherwise only digits of an unsigned 32-bit number.
std::optional<std::uint32_t> parse_relaunched_from(std::string_view value);

// Waits up to 10 s for the launcher that started this one. Never fails; an absent or invalid value,
// or a process that cannot be watched, means no wait.
void cleanup_after_relaunch(const platform::EnvReader& env, const platform::PidWaiter& wait);
// The same with the system's wait, for the environment the composition root was built from.
void cleanup_after_relaunch(const platform::EnvReader& env);

// Deletes "<name>.old-*" and "<name>.new-*" (at least one character after the dash) in the
// executable's folder; every failure is ignored, and a file still in use goes at a later start.
void remove_launcher_leftovers(const std::filesystem::path& exe);
// The same for the running executable.
void clean_old_launcher_files();

}  // namespace mv::selfupdate
