/*
 * Checks the relaunch path and the cleanup that follows it. `relaunch_and_exit` is driven with a
 * `RecordingStarter` and an exit callback that only records the code, so the spec it builds and
 * the exit it asks for can both be inspected. `parse_relaunched_from` and `cleanup_after_relaunch`
 * are fed fixed environments and a stub wait. On POSIX, a reaped fork child and a real process
 * starter exercise the real wait and session detachment. `remove_launcher_leftovers` is checked
 * against a temporary folder of look-alike names.
 */
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "builders.hpp"
#include "recording_starter.hpp"
#include "mv/selfupdate/relaunch.hpp"

namespace mv::selfupdate {
namespace {

namespace fs = std::filesystem;
using release::testing::TempDir;
using release::testing::write_all;

using mv::selfupdate::testing::RecordingStarter;

// Both passes inspect the recorded spec, because the starter stores it before it decides whether
// to refuse.
TEST(Relaunch, StartsTheNewLauncherAndExitsWithZeroOnlyWhenItStarted) {
    for (bool start_fails : {false, true}) {
        RecordingStarter starter;
        if (start_fails) starter.refuse = "No such file or directory";
        std::vector<int> exits;
        // The callback stands in for ending the process, so the test keeps running after a
        // successful relaunch.
        const Status started = relaunch_and_exit("/opt/marvolt/MarvoltLauncher", {"--relaunched"}, starter,
                                                 [&](int code) { exits.push_back(code); });
        // A failed start must return an error that wraps the system's text, and it must ask for no
        // exit at all.
        if (start_fails) {
            // Ending here would leave the player with no launcher and no word about why.
            EXPECT_TRUE(exits.empty());
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().display(), "could not start the updated launcher: No such file or directory");
        } else {
            EXPECT_EQ(exits, std::vector<int>{0});
            EXPECT_TRUE(started);
        }
        ASSERT_EQ(starter.specs.size(), 1u);
        const auto& spec = starter.specs[0];
        EXPECT_EQ(spec.program, "/opt/marvolt/MarvoltLauncher");
        EXPECT_EQ(spec.args, std::vector<std::string>{"--relaunched"});
        // The working directory is expected to be the parent folder of the program path.
        EXPECT_EQ(spec.working_dir, fs::path("/opt/marvolt"));
        // The new launcher learns this process's id here; `cleanup_after_relaunch` reads the same
        // variable back on the other side.
        EXPECT_EQ(spec.env, (std::vector<std::pair<std::string, std::string>>{
                                {"MARVOLT_RELAUNCHED_FROM", std::to_string(::getpid())}}));
        // The program path is used exactly as given, not looked up on the search path.
        EXPECT_FALSE(spec.search_path);
        EXPECT_TRUE(spec.detached) << "outside the old launcher's group and session";
    }
}

// Surrounding whitespace and a single leading plus are accepted. 4294967295 is the largest value
// that fits 32 bits, and 4294967296 overflows to no value. Signs other than one plus, hex,
// embedded spaces, trailing letters and bytes that are not digits are all rejected.
TEST(Relaunch, ParsesTheParentProcessId) {
    struct Case {
        const char* value;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {"1234", 1234},     {" \t1234\n", 1234}, {"+77", 77}, {"4294967295", 4294967295u},
        {"4294967296", {}}, {"-5", {}},          {"12a", {}}, {"", {}},
        {"  ", {}},         {"+", {}},           {"++1", {}}, {"0x10", {}},
        {"1 2", {}},        {"\xff", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_relaunched_from(c.value), c.pid) << c.value;
}

// A wait happens only for a parseable id that is not zero and not this process's own. 3000000000
// parses as 32 bits but is not waited for. The stub records each call and fails, so a case passes
// or fails only on how many calls were made and with what arguments.
TEST(Relaunch, WaitsForThePreviousLauncherOnlyWhenNamed) {
    struct Case {
        std::optional<std::string> value;
        std::optional<int> waited_for;
    } cases[] = {
        {std::nullopt, {}}, {"", {}}, {"abc", {}}, {" 31337 ", 31337}, {"0", {}}, {std::to_string(::getpid()), {}},
        {"3000000000", {}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string, std::less<>> vars;
        if (c.value) vars.emplace("MARVOLT_RELAUNCHED_FROM", *c.value);
        std::vector<std::pair<int, std::chrono::milliseconds>> waits;
        cleanup_after_relaunch(platform::fixed_env(vars),
                               [&](int pid, std::chrono::milliseconds limit) -> Result<bool> {
                                   waits.emplace_back(pid, limit);
                                   return fail("no such process");
                               });
        if (c.waited_for) {
            ASSERT_EQ(waits.size(), 1u) << c.value.value_or("(unset)");
            EXPECT_EQ(waits[0].first, *c.waited_for);
            // The wait is expected to be given a fixed limit of ten seconds.
            EXPECT_EQ(waits[0].second, std::chrono::milliseconds(10'000));
        } else {
            EXPECT_TRUE(waits.empty()) << c.value.value_or("(unset)");
        }
    }
}

#ifndef _WIN32  // a reaped child of fork
TEST(Relaunch, EndedProcessIsNotWaitedFor) {
    // A child that has ended and been reaped: its id names no process any more.
    const pid_t child = ::fork();
    // The child exits at once. `waitpid` below reaps it, so its id names no process when the
    // cleanup runs.
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The real wait, watched: it must find the process gone rather than run into its limit.
    std::optional<Result<bool>> outcome;
    cleanup_after_relaunch(platform::fixed_env({{"MARVOLT_RELAUNCHED_FROM", std::to_string(child)}}),
                           [&](int pid, std::chrono::milliseconds limit) {
                               // The real wait result is captured so the test can tell a finished
                               // wait from one that reached its limit.
                               outcome = platform::wait_for_pid_exit(pid, limit);
                               return *outcome;
                           });
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value()) << outcome->error().display();
    // `true` is expected here, meaning the process was found gone rather than the limit being hit.
    EXPECT_TRUE(**outcome) << "the wait ran into its limit";
}
#endif

#ifndef _WIN32
TEST(Relaunch, TheNewLauncherRunsInASessionOfItsOwn) {
    // A Ctrl+C or a hang-up in the terminal that started the old launcher reaches its whole session; the
    // new launcher must not be part of it. The child program reports the session it finds itself in.
    TempDir dir;
    const fs::path report = dir / "report.txt";
    // The variable is set only around the start, so the child program reports its session and
    // other children are not affected.
    ASSERT_EQ(::setenv("MV_CHILD_SESSION", "1", 1), 0);
    platform::SystemProcessStarter starter;
    std::vector<int> exits;
    const Status started =
        relaunch_and_exit(MV_TEST_CHILD, {report.string()}, starter, [&](int code) { exits.push_back(code); });
    ::unsetenv("MV_CHILD_SESSION");
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_EQ(exits, std::vector<int>{0});

    std::string text;
    // Polls up to 600 times at 50 ms, about 30 seconds. A read counts only once the text ends in a
    // newline, which rules out a half-written report.
    for (int i = 0; i < 600 && text.find("session=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(report);
        std::getline(in, text, '\0');
        if (!text.ends_with('\n')) text.clear();  // still being written
    }
    const auto at = text.find("session=");
    ASSERT_NE(at, std::string::npos) << "the relaunched program did not report";
    // The offset of 8 skips the characters of "session=".
    const int session = std::stoi(text.substr(at + 8));
    // Differing from both this process's session and its process group shows the child was
    // detached from both.
    EXPECT_NE(session, ::getsid(0));
    EXPECT_NE(session, ::getpgrp());
}
#endif

// Only names that are exactly the executable's name followed by ".old-" or ".new-" and at least
// one more character are removed. Folders with such names and their contents stay. On POSIX, names
// that differ only in case are kept.
TEST(Leftovers, RemovesOnlyOldAndNewCopiesOfThisExecutable) {
    TempDir dir;
    const fs::path exe = dir / "MarvoltLauncher.exe";
    const std::vector<std::string> removed = {"MarvoltLauncher.exe.old-1", "MarvoltLauncher.exe.old-x",
                                              "MarvoltLauncher.exe.new-12345"};
    std::vector<std::string> kept = {"MarvoltLauncher.exe", "MarvoltLauncher.exe.old-",    "MarvoltLauncher.exe.new-",
                                     "Other.exe.old-1",     "MarvoltLauncher.exe.older-1", "MarvoltLauncher.exe.bak-1"};
#ifndef _WIN32  // Windows names ignore case: these are the removed copies there
    kept.insert(kept.end(), {"marvoltlauncher.exe.old-1", "MarvoltLauncher.EXE.old-1"});
#endif
    for (const auto& name : removed) write_all(dir / name, "x");
    for (const auto& name : kept) write_all(dir / name, "x");
    fs::create_directories(dir / "MarvoltLauncher.exe.old-dir/inside");

    remove_launcher_leftovers(exe);
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(dir / "MarvoltLauncher.exe.old-dir/inside"));

    // Nothing to do and nothing to fail on without a folder.
    remove_launcher_leftovers("MarvoltLauncher.exe");
    remove_launcher_leftovers(dir / "missing/MarvoltLauncher.exe");
}

}  // namespace
}  // namespace mv::selfupdate
