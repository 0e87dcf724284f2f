/*
 * Tests starting processes on Windows: command-line quoting checked against CommandLineToArgvW,
 * and delivery of arguments, working folder and environment to the helper program named by
 * MV_TEST_CHILD, along with exit codes, timed waits, start failures and detached starts. The child
 * gets a report file as its first argument and writes its working folder on the first line, then
 * framed arguments or the variables named in MV_CHILD_SHOW. run_to_end starts a spec and waits
 * without limit. kHardArguments feeds both the parser test and the child test, so the same inputs
 * are covered twice.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "../temp_dir.hpp"
#include "mv/common/win_path.hpp"
#include "mv/platform/pid_wait.hpp"
#include "mv/platform/process.hpp"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;

// Length-prefixed framing keeps empty, space-only and newline-holding arguments distinct; "two
// words" becomes "9:two words\n".
std::string framed(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += std::to_string(a.size()) + ":" + a + "\n";
    return out;
}

ProcessSpec child_spec(const std::filesystem::path& report, std::vector<std::string> args = {}) {
    ProcessSpec spec;
    spec.program = MV_TEST_CHILD;
    spec.args.push_back(report.string());
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return spec;
}

// Returns -1 when the start fails, the wait fails or no exit code comes back, each also recorded
// as a test failure.
int run_to_end(const ProcessSpec& spec) {
    auto child = start_process(spec);
    if (!child) ADD_FAILURE() << child.error().display();
    if (!child) return -1;
    auto code = (*child)->wait(std::nullopt);
    if (!code || !*code) ADD_FAILURE() << "wait failed";
    return code && *code ? **code : -1;
}

// Trailing backslashes before a closing quote, a backslash before a quote, empty and blank
// arguments, cmd metacharacters and non-ASCII text are where command-line quoting usually goes
// astray.
const std::vector<std::string> kHardArguments = {
    "two words",
    R"("quoted")",
    R"(C:\Program Files\)",
    R"(trailing\\)",
    R"(a\"b)",
    R"(\\server\share\)",
    "",
    " ",
    "tab\there",
    "%PATH% ^& | < >",
    "ünïcødé 中文",
    R"(back\slash "and quote)",
    "-dash",
};

TEST(WindowsProcess, SystemParserReadsTheQuotedLineBack) {
    const std::string line = windows_command_line(R"(C:\x\prog.exe)", kHardArguments);
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(win::widen(line).c_str(), &n);
    ASSERT_NE(argv, nullptr);
    // The parser yields the program as argv[0], so one more entry than the arguments.
    ASSERT_EQ(n, static_cast<int>(kHardArguments.size()) + 1);
    EXPECT_EQ(win::narrow(argv[0]), R"(C:\x\prog.exe)");
    for (int i = 1; i < n; ++i) EXPECT_EQ(win::narrow(argv[i]), kHardArguments[static_cast<std::size_t>(i - 1)]);
    LocalFree(argv);
}

TEST(WindowsProcess, ChildGetsEachArgumentUnchanged) {
    TempDir dir;
    ASSERT_EQ(run_to_end(child_spec(dir / "out", kHardArguments)), 0);
    const std::string report = read_text(dir / "out");
    // The first report line is the working folder, skipped here.
    EXPECT_EQ(report.substr(report.find('\n') + 1), framed(kHardArguments));
}

TEST(WindowsProcess, WorkingFolderAndEnvironmentNamesWithoutCase) {
    TempDir dir;
    const auto work = dir.path() / "with space";
    std::filesystem::create_directory(work);
    // Variables set in this process reach the child by inheritance; the lowercase key in spec.env
    // must override the uppercase inherited one, since Windows compares environment names without
    // case.
    SetEnvironmentVariableW(L"MV_TEST_INHERITED", L"from launcher");
    SetEnvironmentVariableW(L"MV_TEST_REPLACED", L"old");
    auto spec = child_spec(dir / "out");
    spec.working_dir = work;
    spec.env = {{"MV_CHILD_SHOW", "MV_TEST_INHERITED,MV_TEST_REPLACED,MV_TEST_ADDED"},
                {"mv_test_replaced", "new"},
                {"MV_TEST_ADDED", "ä=b c"}};
    ASSERT_EQ(run_to_end(spec), 0);
    // The added value keeps its second '=', its space and its non-ASCII letter.
    EXPECT_EQ(read_text(dir / "out"), work.string() + "\n" +
                                          "MV_TEST_INHERITED=from launcher\n"
                                          "MV_TEST_REPLACED=new\n"
                                          "MV_TEST_ADDED=ä=b c\n");
}

TEST(WindowsProcess, ExitCodesWaitLimitsAndStartFailures) {
    ProcessSpec code7;
    code7.program = MV_TEST_CHILD;
    code7.env = {{"MV_CHILD_EXIT", "7"}};
    EXPECT_EQ(run_to_end(code7), 7);

    ProcessSpec sleeper;
    sleeper.program = MV_TEST_CHILD;
    sleeper.env = {{"MV_CHILD_SLEEP_MS", "3000"}};
    auto child = start_process(sleeper);
    ASSERT_TRUE(child) << child.error().display();
    // A 50 ms wait on a 3000 ms sleeper succeeds but carries no exit code, hence the outer assert
    // and the inner expect.
    auto early = (*child)->wait(50ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    // The same process seen from outside, as the relaunch hand-over sees its predecessor.
    auto still = wait_for_pid_exit((*child)->pid(), 10ms);
    ASSERT_TRUE(still);
    EXPECT_FALSE(*still);
    auto ended = wait_for_pid_exit((*child)->pid(), 20s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    // Waiting after the exit still yields the code, here 0.
    EXPECT_EQ((*child)->wait(std::nullopt).value(), 0);

    ProcessSpec missing;
    missing.program = R"(C:\no\such\program.exe)";
    auto failed = start_process(missing);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("os error"), std::string::npos) << failed.error().display();
}

TEST(WindowsProcess, DetachedChildStartsToo) {
    TempDir dir;
    auto spec = child_spec(dir / "out", {"x"});
    spec.detached = true;
    spec.working_dir = dir.path();
    EXPECT_EQ(run_to_end(spec), 0);
    // A detached child still runs in the given folder and reports its one argument as "1:x".
    EXPECT_EQ(read_text(dir / "out"), dir.path().string() + "\n1:x\n");
}

TEST(WindowsProcess, CurrentExecutableIsThisProgram) {
    auto exe = current_executable();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "mv-platform-tests.exe");
}

}  // namespace
}  // namespace mv::platform
