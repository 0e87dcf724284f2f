#include "mv/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "child_environment.hpp"
#include "pidfd.hpp"
#include "sys_error.hpp"
#include "unique_fd.hpp"

extern "C" char** environ;

namespace mv::platform {

namespace {

using detail::sys_error;
using detail::sys_fail;
using detail::UniqueFd;
using Clock = std::chrono::steady_clock;

int exit_code_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

class LinuxChildProcess final : public ChildProcess {
public:
    LinuxChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

    int pid() const override { return pid_; }

    Result<std::optional<int>> wait(std::optional<std::chrono::milliseconds> limit) override {
        if (exit_code_) return exit_code_;
        if (!pidfd_) return wait_without_pidfd(limit);
        if (limit) {
            auto ended = TRY(wait_readable(*limit));
            if (!ended) return std::nullopt;
        }
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) {
            if (errno != EINTR) return std::unexpected(sys_error(errno).context("waiting for process {}", pid_));
        }
        exit_code_ = exit_code_of(info);
        pidfd_.reset();
        return exit_code_;
    }

private:
    Result<bool> wait_readable(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
            int n = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX)));
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return std::unexpected(sys_error(errno).context("waiting for process {}", pid_));
        }
    }

    // Kernels before 5.3 have no process file descriptors: look at the child every few milliseconds.
    Result<std::optional<int>> wait_without_pidfd(std::optional<std::chrono::milliseconds> limit) {
        const auto start = Clock::now();
        for (;;) {
            siginfo_t info{};
            int options = WEXITED | (limit ? WNOHANG : 0);
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, options) != 0) {
                if (errno == EINTR) continue;
                return std::unexpected(sys_error(errno).context("waiting for process {}", pid_));
            }
            if (info.si_pid == pid_) {
                exit_code_ = exit_code_of(info);
                return exit_code_;
            }
            if (Clock::now() - start >= *limit) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t pid_;
    UniqueFd pidfd_;
    std::optional<int> exit_code_;
};

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Status check_spec(const ProcessSpec& spec) {
    if (spec.program.empty()) return fail("no program to start");
    if (holds_nul(spec.program.native())) return fail("the program path holds a NUL character");
    for (const auto& arg : spec.args) {
        if (holds_nul(arg)) return fail("an argument holds a NUL character");
    }
    for (const auto& [name, value] : spec.env) {
        if (name.empty() || name.find('=') != std::string::npos || holds_nul(name))
            return fail("invalid environment variable name \"{}\"", name);
        if (holds_nul(value)) return fail("the value of {} holds a NUL character", name);
    }
    return {};
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // `program`: what the child execs, the kernel's name for ProcessSpec::program_file when there is one.
    Status prepare(const ProcessSpec& spec, std::string& program) {
        if (spec.working_dir) {
            if (int err = ::posix_spawn_file_actions_addchdir_np(&actions_, spec.working_dir->c_str()))
                return sys_fail(err);
        }
        int close_from = 3;
        if (spec.program_file >= 0) close_from = TRY(start_through_descriptor(spec.program_file, program));
        if (spec.inherited >= 0) close_from = TRY(hand_over(spec.inherited, spec.program_file, close_from));
        // Descriptors the launcher opened without close-on-exec (sockets, the instance lock) must not
        // live on in the game.
        if (int err = ::posix_spawn_file_actions_addclosefrom_np(&actions_, close_from)) return sys_fail(err);
        // Worker threads block signals and the HTTP code ignores SIGPIPE; neither belongs to the child.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (spec.detached) flags |= POSIX_SPAWN_SETSID;
        if (int err = ::posix_spawnattr_setflags(&attr_, flags)) return sys_fail(err);
        return {};
    }

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

private:
    // The exec goes through /proc/self/fd, which names the opened file itself: a name swapped after the
    // caller looked at the file starts nothing else. A program the kernel loads is done with the descriptor
    // once the exec has opened it, and its close-on-exec ends it there. A script is read by its interpreter
    // through that name after the exec, so it keeps the file as descriptor 3. Without /proc the name is used.
    // Gives the first descriptor that the child closes.
    Result<int> start_through_descriptor(int fd, std::string& program) {
        char head[2] = {};
        const bool script = ::pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
        const int slot = script ? 3 : fd;
        const std::string through = "/proc/self/fd/" + std::to_string(slot);
        // Not a file: the kernel's /proc, looked at for whether it is there at all.
        if (::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) return 3;
        if (script) {
            // Also for a descriptor that is 3 already: the same number takes close-on-exec off.
            if (int err = ::posix_spawn_file_actions_adddup2(&actions_, fd, slot)) return sys_fail(err);
        } else {
            for (int below = 3; below < fd; ++below)
                if (int err = ::posix_spawn_file_actions_addclose(&actions_, below)) return sys_fail(err);
        }
        program = through;
        return slot + 1;
    }

    // The child gets `fd` at `slot`, the first number it would close. What the child does before (closing the
    // numbers below the program's, moving the script's to 3) could close or replace `fd` itself, so it takes it
    // from a copy numbered above all of those. Gives the first descriptor that the child closes.
    Result<int> hand_over(int fd, int program_file, int slot) {
        handed_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, std::max({slot, program_file + 1, 4})));
        if (!handed_) return sys_fail(errno);
        // The same number takes close-on-exec off; a copy above is closed with the rest.
        if (int err = ::posix_spawn_file_actions_adddup2(&actions_, handed_.get(), slot)) return sys_fail(err);
        return slot + 1;
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    UniqueFd handed_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> SystemProcessStarter::start(const ProcessSpec& spec) {
    TRY(check_spec(spec));
    SpawnSetup setup;
    std::string program = spec.program.string();
    TRY(setup.prepare(spec, program));

    std::vector<std::string> argv_strings;
    argv_strings.reserve(spec.args.size() + 1);
    argv_strings.push_back(spec.program.string());
    argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
    auto env_strings = detail::child_environment(spec.env);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    // Looked up along the PATH the child gets, never the launcher's own: only folders nobody else may write.
    if (spec.search_path && spec.program_file < 0 && program.find('/') == std::string::npos) {
        auto found = detail::found_along_path(program, env_strings);
        if (!found) return sys_fail(ENOENT);
        program = found->string();
    }

    pid_t pid = 0;
    // glibc reports a failed exec (missing file, no permission, missing working folder) here.
    if (int err = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data()))
        return sys_fail(err);

    // The child stays ours (a zombie at worst) until it is waited for, so its pid cannot be reused.
    UniqueFd pidfd(detail::open_pidfd(pid));
    return std::make_unique<LinuxChildProcess>(pid, std::move(pidfd));
}

Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec) {
    return SystemProcessStarter().start(spec);
}

std::optional<std::string> environment_left_out(const std::vector<std::pair<std::string, std::string>>& added) {
    const auto left_out = detail::trusted_child_environment(added).left_out;
    if (left_out.empty()) return std::nullopt;
    std::string named;
    for (const auto& entry : left_out)
        named += fmt::format("{}{} {} ({})", named.empty() ? "" : "; ", entry.variable, entry.entry, entry.why);
    return fmt::format(
        "what the launcher starts does not get these entries of its environment, as another user could change what "
        "they lead to: {}",
        named);
}

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(Error(ec.message()).context("finding the launcher's executable"));
    return path;
}

}  // namespace mv::platform
