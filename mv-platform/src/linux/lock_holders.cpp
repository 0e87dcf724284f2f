#include "lock_holders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

namespace mv::platform::detail {

namespace {

namespace fs = std::filesystem;

std::optional<pid_t> number(std::string_view text) {
    pid_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The pid that took the flock this descriptor carries: its fdinfo's "lock:" line, as /proc/locks writes it
// ("lock:\t1: FLOCK  ADVISORY  READ 1234 08:01:5678 0 EOF"). Nothing where it carries none.
std::optional<pid_t> flock_taker(pid_t pid, std::string_view fd) {
    std::ifstream in(fmt::format("/proc/{}/fdinfo/{}", pid, fd));  // not a file: the kernel's /proc
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("lock:")) continue;
        std::istringstream fields(line.substr(5));
        std::string id, kind, advisory, access, taker;
        if (fields >> id >> kind >> advisory >> access >> taker && kind == "FLOCK") return number(taker);
    }
    return std::nullopt;
}

// Whose process it is: the effective user of its status ("Uid:\treal\teffective\t..."). /proc/PID itself
// shows root for a process that changed its user and cannot be dumped.
std::optional<uid_t> effective_user(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));  // not a file: the kernel's /proc
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Uid:")) continue;
        std::istringstream fields(line.substr(4));
        uid_t real = 0;
        uid_t effective = 0;
        if (fields >> real >> effective) return effective;
        break;
    }
    return std::nullopt;
}

std::string command_name(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/comm", pid));  // not a file: the kernel's /proc
    std::string name;
    std::getline(in, name);
    return name;
}

pid_t parent_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));  // not a file: the kernel's /proc
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The command name in brackets may hold blanks and brackets of its own; the fields follow the last one.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(fields >> state >> parent)) return 0;
    return parent;
}

}  // namespace

std::vector<FileLockHolder> file_lock_holders(dev_t dev, ino_t ino, int own) {
    std::vector<FileLockHolder> holders;
    const uid_t user = ::geteuid();
    const pid_t self = ::getpid();
    std::error_code ec;
    for (fs::directory_iterator processes("/proc", ec), end; !ec && processes != end; processes.increment(ec)) {
        const std::string entry = processes->path().filename().string();
        const auto pid = number(entry);
        if (!pid) continue;
        // A process ended since the listing has nothing to look at; another user's is theirs.
        if (effective_user(*pid) != user) continue;
        std::error_code fd_ec;
        for (fs::directory_iterator fds(processes->path() / "fd", fd_ec), fd_end; !fd_ec && fds != fd_end;
             fds.increment(fd_ec)) {
            const std::string fd = fds->path().filename().string();
            if (*pid == self && number(fd) == own) continue;
            struct stat target {};
            if (::stat(fds->path().c_str(), &target) != 0 || target.st_dev != dev || target.st_ino != ino) continue;
            if (const auto taker = flock_taker(*pid, fd)) {
                holders.push_back({*pid, command_name(*pid), *taker});
                break;
            }
        }
    }
    return holders;
}

bool runs_below(pid_t pid, pid_t ancestor) {
    // Bounded: a parent read while processes end and their pids come back could, in theory, make a loop.
    for (int step = 0; step < 256 && pid > 0; ++step) {
        if (pid == ancestor) return true;
        pid = parent_of(pid);
    }
    return false;
}

}  // namespace mv::platform::detail
