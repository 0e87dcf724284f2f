#pragma once
// Starting child processes: a program, an argument vector, a working folder and added environment
// variables. No shell is involved anywhere, so an argument reaches the child exactly as given.
//
// A starter is called on the thread that launches: the launch command on the window's event loop, the
// console tool's own thread, the self-update's relaunch (which makes its own starter). A child is used by
// one thread at a time: the one that started it, then the one it is handed to for waiting (the game's exit
// watcher).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"

namespace mv::platform {

struct ProcessSpec {
    // Run as given; looked up with `search_path` and a name without a slash, along the PATH the child gets
    // (Linux; see environment_left_out).
    std::filesystem::path program;
    // The arguments after the program name.
    std::vector<std::string> args;
    // The child's working folder; the launcher's own when absent.
    std::optional<std::filesystem::path> working_dir;
    // Added to the launcher's own environment, replacing a variable of the same name; a name given
    // twice takes its last value.
    std::vector<std::pair<std::string, std::string>> env;
    bool search_path = false;
    // When not negative (Linux), the file open at this descriptor is what starts, whatever `program` names by
    // then, so that the file the caller looked at is the one that runs; `program` is still the child's first
    // argument. A script keeps it open as its descriptor 3, for the interpreter reads the script through it.
    // Windows starts `program`.
    int program_file = -1;
    // When not negative (Linux), a descriptor the child gets although it was opened close-on-exec, as the first
    // number after the standard streams and the script's descriptor: a lock it holds for as long as it runs.
    // Windows passes nothing.
    int inherited = -1;
    // A child of its own, as the relaunch after a self-update starts the new launcher, so that what
    // ends the launcher's group (a Ctrl+C in the terminal that started it) does not end the child.
    // Windows: without a console and outside the launcher's process group (DETACHED_PROCESS |
    // CREATE_NEW_PROCESS_GROUP); otherwise a child gets no console window (CREATE_NO_WINDOW). Linux: in a
    // session (and process group) of its own, without a controlling terminal (setsid).
    bool detached = false;
};

// A started child. Destroying it neither stops nor waits for the child.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual int pid() const = 0;
    // Waits for the child to end, at most `limit` (without a limit, until it ends), and gives its exit
    // code; std::nullopt when it still runs at the limit. A child ended by a signal gives 128 plus the
    // signal's number, as shells report it. Once ended, later calls give the same code.
    virtual Result<std::optional<int>> wait(std::optional<std::chrono::milliseconds> limit) = 0;
};

class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // The error's text is the system's description of why the program could not be started.
    virtual Result<std::unique_ptr<ChildProcess>> start(const ProcessSpec& spec) = 0;
};

// Starts real processes. The child gets only the standard streams of the launcher (no other open file, but
// the script's own as ProcessSpec::program_file says and ProcessSpec::inherited);
// on Linux default signal handling and an empty signal mask; on Windows an argument vector quoted by
// the system's rules (`windows_command_line`), never through a shell.
class SystemProcessStarter final : public ProcessStarter {
public:
    Result<std::unique_ptr<ChildProcess>> start(const ProcessSpec& spec) override;
};

Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec);

// Every child gets the launcher's environment with ProcessSpec::env (`added`) on top, less what another user
// could change of where it finds programs and libraries (Linux): of PATH and LD_LIBRARY_PATH only the absolute
// folders whose way from `/` only the player or root may change and that nobody else may write, sticky or not;
// of LD_PRELOAD a file named by its path only where its way passes too and it is the player's or root's,
// writable by nobody else; a folder or file that is not there goes without a word, and a variable with nothing
// left goes whole. One line for the launcher's log that names each entry left out and why; nothing where none is
// (and on Windows, which leaves the environment as it is).
std::optional<std::string> environment_left_out(const std::vector<std::pair<std::string, std::string>>& added);

// The full path of the running executable.
Result<std::filesystem::path> current_executable();

// One argument quoted so that the Windows C runtime and CommandLineToArgvW read it back unchanged:
// quoted when it is empty or holds white space or a quote; backslashes doubled only before a quote.
std::string windows_quote_argument(std::string_view arg);
// The whole command line: the program in quotes, then each argument quoted as above.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace mv::platform
