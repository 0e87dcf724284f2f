/*
 * Tests starting child processes on Linux with start_process and waiting on them, and also covers
 * environment_left_out, current_executable and wait_for_pid_exit. Most tests start either the
 * helper program MV_TEST_CHILD or /bin/sh, have it write what it saw to a file in a TempDir, and
 * compare that file with the expected text. run_to_end starts a spec and waits with no limit,
 * turning any failure into a test failure and -1. Some tests change the launcher's own environment
 * or signal dispositions before starting the child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "mv/platform/pid_wait.hpp"
#include "mv/platform/process.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;

// Builds the length-prefixed form the helper child reports each argument in, so empty arguments
// and arguments holding newlines stay unambiguous; {"ab", ""} gives "2:ab\n0:\n". size() counts
// bytes, so a non-ASCII argument is prefixed with its UTF-8 byte length.
std::string framed(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += std::to_string(a.size()) + ":" + a + "\n";
    return out;
}

// The first report line is the child's working folder, which matches the test's own when the spec
// sets none.
std::string cwd_line() { return std::filesystem::current_path().string() + "\n"; }

// The report path always comes first, so the child knows where to write; the caller's arguments
// follow it.
ProcessSpec child_spec(const std::filesystem::path& report, std::vector<std::string> args = {}) {
    ProcessSpec spec;
    spec.program = MV_TEST_CHILD;
    spec.args.push_back(report.string());
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return spec;
}

// wait(std::nullopt) waits with no limit; the outer result fails on error, and the inner optional
// is empty while the child still runs, so both must hold before the code is read. -1 never equals
// any code these tests expect.
int run_to_end(const ProcessSpec& spec) {
    auto child = start_process(spec);
    // ADD_FAILURE does not stop the test, so the separate return below is what keeps *child from
    // being used.
    if (!child) ADD_FAILURE() << child.error().display();
    if (!child) return -1;
    auto code = (*child)->wait(std::nullopt);
    if (!code || !*code) ADD_FAILURE() << "wait failed";
    return code && *code ? **code : -1;
}

TEST(Process, ArgumentVectorReachesTheChildUnchanged) {
    TempDir dir;
    // Each argument would be split, expanded or mangled if it passed through a shell: spaces,
    // quotes, operators, substitutions, a newline, an empty string, glob characters, a leading
    // dash, a tab and non-ASCII bytes.
    const std::vector<std::string> args = {
        "two words",
        "\"double\" and 'single' quotes",
        "a;b && c | d",
        "$HOME ${PATH} $(id) `id`",
        "line\nbreak",
        "",
        "back\\slash *?[] ~ # %PATH% ^&",
        "-starts-with-dash",
        "tab\there",
        "ünïcødé",
    };
    ASSERT_EQ(run_to_end(child_spec(dir / "out", args)), 0);
    EXPECT_EQ(read_text(dir / "out"), cwd_line() + framed(args));
}

TEST(Process, ShellAsTheChildSeesTheSameArguments) {
    TempDir dir;
    ProcessSpec spec;
    spec.program = "/bin/sh";
    // With -c, the first argument after the command string becomes $0 and the rest become "$@", so
    // the output path lands in $0 and each later argument is printed on its own line exactly as
    // given.
    spec.args = {"-c", "printf '%s\\n' \"$@\" > \"$0\"", (dir / "out").string(), "a b", "c;d", "$x", "'q\""};
    ASSERT_EQ(run_to_end(spec), 0);
    EXPECT_EQ(read_text(dir / "out"), "a b\nc;d\n$x\n'q\"\n");
}

TEST(Process, WorkingFolderAndAddedEnvironment) {
    TempDir dir;
    ::setenv("MV_TEST_INHERITED", "from launcher", 1);
    ::setenv("MV_TEST_REPLACED", "old", 1);
    // MV_CHILD_SHOW names the variables the helper prints. The expected text shows that inherited
    // variables pass through, spec.env overrides the launcher's value, and for a name given twice
    // the last entry wins.
    auto spec = child_spec(dir / "out");
    spec.working_dir = dir.path();
    spec.env = {{"MV_CHILD_SHOW", "MV_TEST_INHERITED,MV_TEST_REPLACED,MV_TEST_ADDED,MV_TEST_TWICE"},
                {"MV_TEST_REPLACED", "new"},
                {"MV_TEST_ADDED", "a=b c"},
                {"MV_TEST_TWICE", "first"},
                {"MV_TEST_TWICE", "last"}};
    ASSERT_EQ(run_to_end(spec), 0);
    EXPECT_EQ(read_text(dir / "out"), dir.path().string() + "\n" +
                                          "MV_TEST_INHERITED=from launcher\n"
                                          "MV_TEST_REPLACED=new\n"
                                          "MV_TEST_ADDED=a=b c\n"
                                          "MV_TEST_TWICE=last\n");
}

TEST(Process, ExitCodesAndSignals) {
    // Exit codes from 0 up to 255, the top of the byte range.
    for (int expected : {0, 1, 42, 255}) {
        ProcessSpec spec;
        spec.program = MV_TEST_CHILD;
        spec.env = {{"MV_CHILD_EXIT", std::to_string(expected)}};
        EXPECT_EQ(run_to_end(spec), expected);
    }
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "kill -TERM $$"};
    // The shell kills itself with SIGTERM, and a death by signal is expected to come back as 128
    // plus the signal number.
    EXPECT_EQ(run_to_end(spec), 128 + SIGTERM);
}

TEST(Process, WaitWithALimit) {
    ProcessSpec spec;
    spec.program = MV_TEST_CHILD;
    spec.env = {{"MV_CHILD_SLEEP_MS", "400"}, {"MV_CHILD_EXIT", "7"}};
    auto child = start_process(spec);
    ASSERT_TRUE(child) << child.error().display();
    EXPECT_GT((*child)->pid(), 0);
    // The child sleeps 400 ms, so a 20 ms wait succeeds but returns an empty optional, meaning
    // "still running".
    auto early = (*child)->wait(20ms);
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, std::nullopt);
    auto late = (*child)->wait(10s);
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, 7);
    // After the child has been reaped, even a zero wait returns the same exit code again.
    auto again = (*child)->wait(0ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 7);
}

TEST(Process, FailuresToStartAreErrors) {
    TempDir dir;
    ProcessSpec missing;
    missing.program = dir / "no-such-program";
    auto r = start_process(missing);
    ASSERT_FALSE(r);
    // detail() carries the errno value from the failed start.
    EXPECT_EQ(r.error().detail(), ENOENT);

    auto bad_dir = child_spec(dir / "out");
    bad_dir.working_dir = dir / "no-such-folder";
    EXPECT_FALSE(start_process(bad_dir));

    // An argument with an embedded NUL byte cannot travel in a C-string argument vector, so the
    // start must fail rather than truncate it.
    auto nul = child_spec(dir / "out", {std::string("a\0b", 3)});
    EXPECT_FALSE(start_process(nul));

    auto bad_name = child_spec(dir / "out");
    // A variable name containing '=' is rejected.
    bad_name.env = {{"A=B", "x"}};
    EXPECT_FALSE(start_process(bad_name));
    // The report file is absent, so no child started from these specs got far enough to write it.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(Process, LauncherDescriptorsAreNotInherited) {
    TempDir dir;
    // Opened without close-on-exec on purpose: the child must still not get it.
    int fd = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ProcessSpec spec;
    spec.program = "/bin/sh";
    // "sh" fills $0, so $1 is the descriptor number; the shell exits 1 if that number is open in
    // its own process.
    spec.args = {"-c", "if [ -e /proc/self/fd/$1 ]; then exit 1; fi; exit 0", "sh", std::to_string(fd)};
    EXPECT_EQ(run_to_end(spec), 0);
    ::close(fd);
}

// The launcher ignores SIGXFSZ (a file-size limit fails a write instead of ending it) and SIGPIPE; an
// ignored signal stays ignored across exec unless reset, and the game must get every default back.
TEST(Process, SignalsTheLauncherIgnoresHaveTheirDefaultInTheChild) {
    TempDir dir;
    // The old dispositions are kept and restored before any assertion, so an assertion failure
    // cannot leave the test process ignoring these signals.
    auto* const xfsz = ::signal(SIGXFSZ, SIG_IGN);
    auto* const pipe = ::signal(SIGPIPE, SIG_IGN);
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "exec grep '^SigIgn:' /proc/self/status > \"$1\"", "sh", (dir / "ignored").string()};
    const int code = run_to_end(spec);
    ::signal(SIGXFSZ, xfsz);
    ::signal(SIGPIPE, pipe);
    ASSERT_EQ(code, 0);
    const std::string line = read_text(dir / "ignored");
    ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
    // SigIgn is a hexadecimal mask in which bit n-1 stands for signal n. substr(7) skips
    // "SigIgn:", and stoull skips the whitespace that follows.
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << line;
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << line;
}

// What was opened is what runs, whatever stands at its name by the time it starts, and the child holds no
// more of the launcher's descriptors than a script needs to be read.
TEST(Process, AProgramStartedThroughItsDescriptorIsTheFileThatWasOpened) {
    TempDir dir;
    const auto fd_of = [](const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    {
        SCOPED_TRACE("a program the kernel loads");
        const int fd = fd_of("/bin/sh");
        ASSERT_GE(fd, 0);
        ProcessSpec spec;
        spec.program = dir / "swapped-away";
        // The name points at nothing, so a successful start proves the program was executed
        // through the descriptor.
        spec.program_file = fd;
        const std::string held = "/proc/$$/fd/" + std::to_string(fd);
        // The command is parsed as (a || b) && exit 1, so the shell exits 3 only if neither
        // descriptor 3 nor the launcher's number for /bin/sh is open in it.
        spec.args = {"-c", "[ -e /proc/$$/fd/3 ] || [ -e " + held + " ] && exit 1; exit 3"};
        EXPECT_EQ(run_to_end(spec), 3);
        ::close(fd);
    }
    {
        SCOPED_TRACE("a script, its name taken by another after it was opened");
        const auto script = dir / "game";
        std::FILE* out = std::fopen(script.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("#!/bin/sh\nexit 5\n", out);
        std::fclose(out);
        ::chmod(script.c_str(), 0755);
        // Many descriptors below it: the script's own still reaches its interpreter.
        std::vector<int> held;
        // Eight /dev/null descriptors push the script's own descriptor to a higher number.
        for (int i = 0; i < 8; ++i) held.push_back(fd_of("/dev/null"));
        const int fd = fd_of(script);
        ASSERT_GE(fd, 0);
        // The opened script is renamed and a different script takes its name; exit code 5 rather
        // than 9 proves the opened file ran.
        std::filesystem::rename(script, dir / "first");
        out = std::fopen(script.c_str(), "w");
        std::fputs("#!/bin/sh\nexit 9\n", out);
        std::fclose(out);
        ::chmod(script.c_str(), 0755);
        ProcessSpec spec;
        spec.program = script;
        spec.program_file = fd;
        EXPECT_EQ(run_to_end(spec), 5);
        ::close(fd);
        for (int h : held) ::close(h);
    }
}

// A descriptor handed over reaches the child once, though it was opened close-on-exec, whichever number it has
// beside the program's own: the program started is still the one that was opened.
TEST(Process, AnInheritedDescriptorReachesTheChildOnceBesideTheProgramsOwn) {
    TempDir dir;
    const auto lock = dir / "lock";
    std::fclose(std::fopen(lock.c_str(), "w"));
    // Exits with the number of the shell's descriptors that name the lock.
    const std::string count = "n=0; for f in /proc/$$/fd/*; do [ \"$(readlink \"$f\")\" = '" + lock.string() +
                              "' ] && n=$((n+1)); done; exit $n";
    const auto script = dir / "game";
    std::FILE* out = std::fopen(script.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(("#!/bin/sh\n" + count + "\n").c_str(), out);
    std::fclose(out);
    ::chmod(script.c_str(), 0755);
    // program_at and lock_at place the two descriptors at fixed numbers, one below the other,
    // covering both orders.
    const struct {
        const char* name;
        const char* program;  // started through its descriptor; none: by its name
        int program_at;
        int lock_at;
    } rows[] = {
        {"a program started by its name", nullptr, 0, 40},
        {"a program the kernel loads, the lock below it", "/bin/sh", 60, 50},
        {"a program the kernel loads, the lock above it", "/bin/sh", 50, 60},
        {"a script, the lock below it", "script", 60, 50},
        {"a script, the lock above it", "script", 50, 60},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // F_DUPFD_CLOEXEC returns the lowest free number at or above `at`, and the copy stays
        // close-on-exec. Only spec.inherited can therefore carry the lock into the child.
        const auto moved = [](int fd, int at) {
            const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, at);
            ::close(fd);
            return copy;
        };
        const int held = moved(::open(lock.c_str(), O_RDONLY | O_CLOEXEC), row.lock_at);
        ASSERT_GE(held, row.lock_at);
        ProcessSpec spec;
        spec.inherited = held;
        int program = -1;
        if (!row.program) {
            spec.program = "/bin/sh";
            spec.args = {"-c", count};
        } else {
            const bool is_script = std::string(row.program) == "script";
            spec.program = is_script ? script : std::filesystem::path(row.program);
            program = moved(::open(spec.program.c_str(), O_RDONLY | O_CLOEXEC), row.program_at);
            ASSERT_GE(program, row.program_at);
            spec.program_file = program;
            if (!is_script) spec.args = {"-c", count};
        }
        // Exactly one of the shell's descriptors must name the lock. For script rows the script
        // itself holds the count, so no args are set.
        EXPECT_EQ(run_to_end(spec), 1);
        ::close(held);
        if (program >= 0) ::close(program);
    }
}

TEST(Process, SearchesPathOnlyWhenAsked) {
    ProcessSpec spec;
    spec.program = "true";
    // A bare name fails while search_path is false and is found through PATH once it is set.
    EXPECT_FALSE(start_process(spec));
    spec.search_path = true;
    EXPECT_EQ(run_to_end(spec), 0);
}

// Where the child looks up programs and libraries holds only what nobody else could change: of PATH and
// LD_LIBRARY_PATH the absolute folders whose way and self pass, of LD_PRELOAD the files that pass (a bare name
// is the loader's to find). What is left out is named for the log, but for what is not there at all.
TEST(Process, AChildGetsOnlySearchFoldersAndPreloadsNobodyElseCouldChange) {
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    const auto folder = [&](const std::string& name, unsigned mode) {
        std::filesystem::create_directories(t / name);
        ::chmod((t / name).c_str(), mode);
        return (t / name).string();
    };
    const auto file = [&](const std::string& name, unsigned mode) {
        testing::write_text(t / name, "not a library");
        ::chmod((t / name).c_str(), mode);
        return (t / name).string();
    };
    const std::string mine = folder("mine", 0755);
    const std::string open = folder("open", 0777);
    // 01777 adds the sticky bit to a world-writable folder, and the expected output still drops
    // it.
    const std::string shared = folder("shared", 01777);
    const std::string inner = folder("open/inner", 0755);
    // A symlink to an acceptable folder is kept as written, since link appears in the expected
    // PATH.
    std::filesystem::create_directory_symlink(t / "mine", t / "link");
    const std::string link = (t / "link").string();
    const std::string missing = (t / "missing").string();
    const std::string ok = file("mine/ok.so", 0644);
    const std::string writable = file("mine/open.so", 0666);
    const std::string behind = file("open/x.so", 0644);
    // Each list mixes acceptable and unacceptable entries; LD_LIBRARY_PATH splits on ';' as well
    // as ':', and LD_PRELOAD on spaces as well as ':'.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", open + ":" + mine + "::" + shared + ":rel/bin:" + missing + ":" + inner + ":" + link},
        {"LD_LIBRARY_PATH", mine + ";" + open + ":" + missing},
        {"LD_PRELOAD", "libc.so.6 " + ok + ":" + writable + " " + behind + ":" + mine + "/missing.so"},
    };

    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c",
                 "printf '%s\\n' \"$PATH\" \"$LD_LIBRARY_PATH\" \"$LD_PRELOAD\" > '" + (t / "report").string() + "'"};
    spec.env = env;
    EXPECT_EQ(run_to_end(spec), 0);
    // Only mine and link remain in PATH and only mine in LD_LIBRARY_PATH; the kept preloads are
    // joined with ':', and the bare libc.so.6 is kept.
    EXPECT_EQ(read_text(t / "report"), mine + ":" + link + "\n" + mine + "\n" + "libc.so.6:" + ok + "\n");

    // The returned text names each dropped entry with its reason.
    const auto line = environment_left_out(env);
    ASSERT_TRUE(line);
    for (const std::string& named : std::vector<std::string>{
             "PATH " + open + " (the folder " + open + " can be written by other users (mode 0777)",
             "PATH " + shared + " (the folder " + shared + " can be written by other users (mode 1777)",
             std::string("PATH  (the empty entry"),
             "PATH rel/bin (it is not an absolute path",
             "PATH " + inner + " (the folder " + open + " on its way can be written by other users",
             "LD_LIBRARY_PATH " + open + " (",
             "LD_PRELOAD " + writable + " (" + writable + " can be written by other users)",
             "LD_PRELOAD " + behind + " (",
         })
        EXPECT_NE(line->find(named), std::string::npos) << named << "\n" << *line;
    // Entries that do not exist are dropped silently and never appear in the text.
    EXPECT_EQ(line->find("missing"), std::string::npos) << *line;
    // When every entry passes, no text is returned.
    EXPECT_FALSE(environment_left_out({{"PATH", mine}, {"LD_PRELOAD", ok}, {"LD_LIBRARY_PATH", link}}));
}

TEST(Process, CurrentExecutable) {
    auto exe = current_executable();
    ASSERT_TRUE(exe) << exe.error().display();
    // The running executable is the test binary itself.
    EXPECT_EQ(exe->filename(), "mv-platform-tests");
}

TEST(PidWait, WaitsForAProcessToEnd) {
    ProcessSpec spec;
    spec.program = MV_TEST_CHILD;
    spec.env = {{"MV_CHILD_SLEEP_MS", "300"}};
    auto child = start_process(spec);
    ASSERT_TRUE(child);
    int pid = (*child)->pid();
    auto early = wait_for_pid_exit(pid, 20ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    // The child has ended but has not been reaped yet, and this already counts as ended.
    auto ended = wait_for_pid_exit(pid, 10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    ASSERT_TRUE((*child)->wait(std::nullopt));
    // Reaped and gone: counts as ended at once.
    auto gone = wait_for_pid_exit(pid, 10s);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(*gone);
    // Pid 0 gives an error result, not "not yet ended".
    EXPECT_FALSE(wait_for_pid_exit(0, 10ms));
}

}  // namespace
}  // namespace mv::platform
