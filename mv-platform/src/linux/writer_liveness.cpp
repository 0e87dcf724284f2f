#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "mv/platform/leftovers.hpp"

namespace mv::platform {

namespace {

using std::chrono::system_clock;

// How much earlier than the file's last write a process may seem to have started and still count as
// its writer: the boot time the system reports has whole seconds, and the clock may have been set since.
constexpr auto kStartSlack = std::chrono::seconds(5);

std::optional<long long> boot_time_seconds() {
    std::ifstream in("/proc/stat");  // not a file: the kernel's /proc
    std::string key;
    long long value = 0;
    while (in >> key) {
        if (key == "btime" && in >> value) return value;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

struct ProcessStat {
    char state = '?';
    unsigned long long start_ticks = 0;  // since boot
};

std::optional<ProcessStat> read_stat(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));  // not a file: the kernel's /proc
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in brackets may hold blanks and brackets of its own; the fields follow the last one.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    ProcessStat stat;
    fields >> stat.state;
    std::string skipped;
    for (int field = 4; field < 22; ++field) fields >> skipped;  // ppid .. itrealvalue
    if (!(fields >> stat.start_ticks)) return std::nullopt;
    return stat;
}

}  // namespace

bool writer_may_run(int pid, std::filesystem::file_time_type written) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const auto stat = read_stat(pid);
    if (!stat) return true;                                      // another process namespace, or no /proc: cannot tell
    if (stat->state == 'Z' || stat->state == 'X') return false;  // ended, not yet reaped: writes nothing more
    const auto boot = boot_time_seconds();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return true;
    const auto started = system_clock::time_point(std::chrono::seconds(*boot)) +
                         std::chrono::milliseconds(stat->start_ticks * 1000 / static_cast<unsigned long long>(ticks));
    const auto last_write = std::chrono::file_clock::to_sys(written);
    return started <= last_write + kStartSlack;
}

}  // namespace mv::platform
