#include <windows.h>

#include <chrono>

#include "handle.hpp"
#include "mv/platform/leftovers.hpp"

namespace mv::platform {

namespace {

// Process creation times are exact on Windows; the slack only covers a clock set back a little.
constexpr auto kStartSlack = std::chrono::seconds(5);

std::chrono::system_clock::time_point to_system_time(const FILETIME& ft) {
    // 100-nanosecond steps since 1601-01-01; the Unix epoch is 11,644,473,600 s later.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const auto since_1601 = std::chrono::duration<long long, std::ratio<1, 10'000'000>>(static_cast<long long>(ticks));
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        since_1601 - std::chrono::seconds(11'644'473'600LL)));
}

}  // namespace

bool writer_may_run(int pid, std::filesystem::file_time_type written) {
    if (pid <= 0) return false;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) {
        // No such process; any other refusal (another user's process) keeps the file.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return true;
    return to_system_time(created) <= std::chrono::file_clock::to_sys(written) + kStartSlack;
}

}  // namespace mv::platform
