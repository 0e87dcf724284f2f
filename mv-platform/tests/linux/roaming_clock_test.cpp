/*
 * Tests roaming_dir, which takes a data folder from the first usable variable of an environment,
 * and the conversion of Unix times into 100-nanosecond ticks offset by kUnixEpochFileTime,
 * including the current time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "mv/platform/clock.hpp"
#include "mv/platform/roaming.hpp"

namespace mv::platform {
namespace {

TEST(RoamingDir, FollowsTheFirstSetVariable) {
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> env;
        std::filesystem::path expected;
    };
    // Order: APPDATA, then USERPROFILE plus AppData/Roaming, then an absolute XDG_DATA_HOME, then
    // HOME plus .local/share, else ".". An empty value is skipped, but blanks are kept as they
    // are.
    const Case cases[] = {
        {"APPDATA wins", {{"APPDATA", "/r/app"}, {"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/r/app"},
        {"USERPROFILE gets AppData/Roaming", {{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/u/AppData/Roaming"},
        {"empty APPDATA counts as unset", {{"APPDATA", ""}, {"USERPROFILE", "/u"}}, "/u/AppData/Roaming"},
        {"blanks count as set and stay", {{"APPDATA", "  "}, {"HOME", "/h"}}, "  "},
        {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}, "/x/data"},
        {"relative XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, "/h/.local/share"},
        {"HOME", {{"HOME", "/h"}}, "/h/.local/share"},
        {"nothing set", {}, "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roaming_dir(fixed_env(c.env)), c.expected) << c.what;
    }
}

// process_env reads the live environment at each call. The variable is removed afterwards so later
// tests are not affected.
TEST(RoamingDir, ReadsTheProcessEnvironmentAtEveryCall) {
    ::setenv("APPDATA", "/first", 1);
    EXPECT_EQ(roaming_dir(process_env()), "/first");
    ::setenv("APPDATA", "/second", 1);
    EXPECT_EQ(roaming_dir(process_env()), "/second");
    ::unsetenv("APPDATA");
}

TEST(FileTime, ConvertsUnixTimes) {
    struct Case {
        std::int64_t seconds;
        std::int64_t nanos;
        std::uint64_t expected;
    };
    // Worked example: 1 s is 10,000,000 ticks, and 123,456,789 ns truncates to 1,234,567 ticks,
    // giving 11,234,567. Times before the tick count's start clamp to 0, and INT64_MAX saturates.
    const Case cases[] = {
        {0, 0, kUnixEpochFileTime},
        {0, 99, kUnixEpochFileTime},  // below one tick
        {1, 123'456'789, kUnixEpochFileTime + 11'234'567},
        {-1, 0, kUnixEpochFileTime - 10'000'000},
        {-1, 500'000'000, kUnixEpochFileTime - 5'000'000},
        {-11'644'473'600, 0, 0},                      // 1601-01-01
        {-11'644'473'601, 0, 0},                      // before 1601
        {1'767'225'600, 0, 134'116'992'000'000'000},  // 2026-01-01
        {INT64_MAX, 0, UINT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_time_from_unix(c.seconds, c.nanos), c.expected) << c.seconds << "s " << c.nanos << "ns";
    }
}

TEST(FileTime, NowAgreesWithTheSystemClock) {
    // The precise clock on both sides: std::time reads the coarse one, which can still show the last second
    // a few milliseconds into the next.
    const auto ticks = [] {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        // Nanoseconds divided by 100 give ticks since the Unix epoch, which is the unit the
        // function returns once the offset is added.
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
    };
    const std::uint64_t before = ticks();
    const std::uint64_t now = utc_file_time_now();
    const std::uint64_t after = ticks();
    // The readings taken just before and just after must bracket the function's result.
    EXPECT_GE(now, kUnixEpochFileTime + before);
    EXPECT_LE(now, kUnixEpochFileTime + after);
}

}  // namespace
}  // namespace mv::platform
