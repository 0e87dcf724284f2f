#pragma once
// The precise UTC clock, read as a Windows file time: 100-nanosecond intervals since 1601-01-01 UTC.
// The log and other time stamps are computed from this one form on every system.

#include <cstdint>
#include <functional>

namespace mv::platform {

// The file time of 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ULL;

// A Unix time (seconds and nanoseconds since 1970, seconds may be negative) as a file time. Times before
// 1601 give 0; times beyond the 64-bit range give the largest value.
constexpr std::uint64_t file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kEpochSeconds = static_cast<std::int64_t>(kUnixEpochFileTime / kTicksPerSecond);
    // Normalise so that the sub-second part is 0 .. 999'999'999.
    seconds += nanoseconds / 1'000'000'000;
    nanoseconds %= 1'000'000'000;
    if (nanoseconds < 0) {
        nanoseconds += 1'000'000'000;
        seconds -= 1;
    }
    if (seconds < -kEpochSeconds) return 0;
    if (seconds > INT64_MAX - kEpochSeconds) return UINT64_MAX;
    auto since_1601 = static_cast<std::uint64_t>(seconds + kEpochSeconds);
    auto ticks = static_cast<std::uint64_t>(nanoseconds / 100);
    if (since_1601 > (UINT64_MAX - ticks) / kTicksPerSecond) return UINT64_MAX;
    return since_1601 * kTicksPerSecond + ticks;
}

// Reads the system's real-time clock.
std::uint64_t utc_file_time_now();

// What time stamping code takes, so that a test can hand in a fixed time.
using FileTimeClock = std::function<std::uint64_t()>;

}  // namespace mv::platform
