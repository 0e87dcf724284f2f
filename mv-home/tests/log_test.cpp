/*
 * Checks the launcher log against a clock that returns file times, counted in ticks of 100 ns. It
 * covers how those times print as timestamps, how lines are appended (including from many threads
 * at once), and how the current log is rotated into dated, numbered files. Each test makes its own
 * temporary folder and injects a fixed clock, so every expected name and stamp is exact.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "mv/common/files.hpp"
#include "mv/home/log.hpp"
#include "test_support.hpp"

using namespace mv::home;
using namespace mv::home::testing;

namespace {

// 86,400 seconds of 10,000,000 ticks each.
constexpr std::uint64_t kDay = 864000000000ULL;
constexpr std::uint64_t kSecond = 10000000ULL;

// File time of a date counted in days since 1970-01-01 plus seconds.
constexpr std::uint64_t at(std::uint64_t days, std::uint64_t seconds = 0) {
    // For example, at(1, 2) is the epoch plus 864,000,000,000 and 20,000,000 ticks, which prints
    // as 1970-01-02 00:00:02.
    return kUnixEpochFileTime + days * kDay + seconds * kSecond;
}

// Lists only the direct entries of the folder. Held in a set, they compare without regard to the
// order the folder yields them.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace

TEST(Log, TimestampTable) {
    struct Case {
        std::uint64_t file_time;
        const char* text;
    };
    // Times before 1970 print as the epoch. The year is not capped at four digits, so even
    // UINT64_MAX gives a date.
    const Case cases[] = {
        {kUnixEpochFileTime, "1970-01-01 00:00:00"},
        {0, "1970-01-01 00:00:00"},  // 1601: before 1970
        {kUnixEpochFileTime - 1, "1970-01-01 00:00:00"},
        {at(0, 86399) + kSecond - 1, "1970-01-01 23:59:59"},  // fractions are truncated
        {at(11016, 3723), "2000-02-29 01:02:03"},             // leap day of a 400-year
        {at(11017), "2000-03-01 00:00:00"},
        {at(19782, 45296), "2024-02-29 12:34:56"},
        {at(20799), "2026-12-12 00:00:00"},
        {at(47540), "2100-02-28 00:00:00"},
        {at(47541), "2100-03-01 00:00:00"},  // 2100 has no leap day
        {at(2932896), "9999-12-31 00:00:00"},
        {at(2932897), "10000-01-01 00:00:00"},  // five-digit year
        {UINT64_MAX, "60056-05-28 05:36:10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_log_timestamp(c.file_time), c.text);
    }
}

// The clock gives 20799 days and 3661 s, which is 2026-12-12 01:01:01.
TEST(Log, AppendWritesWholeLinesAndRecreatesTheFolder) {
    TempDir t;
    Layout layout(env_of({{"MARVOLT_DATA_DIR", t.path.string()}}));
    Log log(layout, [] { return at(20799, 3661); });
    log.append("started");
    log.append("two\nlines");
    // This removes the lines written so far, so only the appends made after it can be in the
    // files.
    fs::remove_all(t.path / "logs");
    log.append("after the folder was deleted");
    log.append_log("other.log", "x");
    EXPECT_EQ(mv::read_file(t.path / "logs" / "launcher.log").value(),
              "[2026-12-12 01:01:01] after the folder was deleted\n");
    EXPECT_EQ(mv::read_file(t.path / "logs" / "other.log").value(), "[2026-12-12 01:01:01] x\n");

    // A clock of 5 ticks lies before 1970 and is stamped as the epoch. The line goes after the
    // existing one rather than replacing it.
    Log before_1970(layout, [] { return std::uint64_t{5}; });
    before_1970.append("old clock");
    EXPECT_EQ(mv::read_file(t.path / "logs" / "launcher.log").value(),
              "[2026-12-12 01:01:01] after the folder was deleted\n[1970-01-01 00:00:00] old clock\n");
}

TEST(Log, MultiLineTextKeepsItsRawLines) {
    TempDir t;
    // Only the first line of the text carries the stamp; the second is written as given.
    append_log_line(t.path, "launcher.log", "first\nsecond", at(0));
    EXPECT_EQ(mv::read_file(t.path / "launcher.log").value(), "[1970-01-01 00:00:00] first\nsecond\n");
}

// 8 threads write 50 lines each, 400 in all. With 3000-character lines, any torn or mixed write
// shows up as a line that differs.
TEST(Log, LinesOfConcurrentWritersNeverInterleave) {
    TempDir t;
    const std::string text(3000, 'x');
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 50; ++n) append_log_line(t.path, "launcher.log", text, at(0));
        });
    for (auto& th : threads) th.join();
    std::ifstream in(t.path / "launcher.log");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line, "[1970-01-01 00:00:00] " + text);
    }
    EXPECT_EQ(count, 400);
}

// A missing log is created empty, and an empty log is not rotated, so no dated file appears in
// either call.
TEST(Log, RotationSkipsMissingAndEmptyLogs) {
    TempDir t;
    const fs::path logs = t.path / "logs";
    ASSERT_TRUE(rotate_logs(logs, "launcher.log", [] { return at(20799); }).has_value());
    EXPECT_EQ(names_in(logs), std::set<std::string>{"launcher.log"});
    ASSERT_TRUE(rotate_logs(logs, "launcher.log", [] { return at(20799); }).has_value());
    EXPECT_EQ(names_in(logs), std::set<std::string>{"launcher.log"}) << "an empty log is not rotated";
}

// The folder holds counter 2, so the three runs take counters 1, 3 and 4. 50,000 s is 13:53:20,
// and each rotation leaves launcher.log empty.
TEST(Log, RotationCountsUpSkippingTakenNames) {
    TempDir t;
    const fs::path logs = t.path / "logs";
    fs::create_directories(logs / "2026-12-12-launcher-2.log");  // a folder takes counter 2
    auto clock = [] { return at(20799, 50000); };
    for (int run = 0; run < 3; ++run) {
        append_log_line(logs, "launcher.log", fmt::format("run {}", run), clock());
        ASSERT_TRUE(rotate_logs(logs, "launcher.log", clock).has_value());
        EXPECT_EQ(fs::file_size(logs / "launcher.log"), 0u);
    }
    EXPECT_EQ(names_in(logs),
              (std::set<std::string>{"launcher.log", "2026-12-12-launcher-1.log", "2026-12-12-launcher-2.log",
                                     "2026-12-12-launcher-3.log", "2026-12-12-launcher-4.log"}));
    EXPECT_EQ(mv::read_file(logs / "2026-12-12-launcher-4.log").value(), "[2026-12-12 13:53:20] run 2\n");
}

// Only names of the form date-launcher-N.log take part. With 10 old files, 11 of today and the new
// counter 12, there are 22, and the two smallest by string order go. "…-10.log" sorts before
// "…-2.log" because '1' < '2'.
TEST(Log, RotationKeepsTheTwentySmallestNamesPruned) {
    TempDir t;
    const fs::path logs = t.path / "logs";
    fs::create_directories(logs);
    // Ten files of an older day, eleven of today (counters 1..11): 21 rotated files before the new one.
    std::set<std::string> expected;
    for (int n = 1; n <= 10; ++n) put(logs / fmt::format("2026-12-01-launcher-{}.log", n), "old");
    for (int n = 1; n <= 11; ++n) put(logs / fmt::format("2026-12-12-launcher-{}.log", n), "today");
    for (auto other : {"notes.txt", "x-launcher-1.log", "2026-12-01-other-1.log", "2026-12-01-launcher-1.txt"})
        put(logs / other, "not a rotated log");
    put(logs / "launcher.log", "current");
    ASSERT_TRUE(rotate_log_file(logs, "launcher.log", [] { return at(20799); }).has_value());

    // 22 candidates, 20 stay: the smallest names go, and on 12-01 counter 10 sorts before counter 2.
    auto names = names_in(logs);
    EXPECT_FALSE(names.count("2026-12-01-launcher-1.log"));
    EXPECT_FALSE(names.count("2026-12-01-launcher-10.log"));
    EXPECT_TRUE(names.count("2026-12-01-launcher-2.log"));
    EXPECT_TRUE(names.count("2026-12-12-launcher-12.log"));
    EXPECT_EQ(mv::read_file(logs / "2026-12-12-launcher-12.log").value(), "current");
    for (auto other : {"notes.txt", "x-launcher-1.log", "2026-12-01-other-1.log", "2026-12-01-launcher-1.txt"})
        EXPECT_TRUE(names.count(other)) << other;
    // That is 20 rotated files, counting launcher.log, plus the 4 names that are not rotated logs.
    EXPECT_EQ(names.size(), 20u + 4u);
}
