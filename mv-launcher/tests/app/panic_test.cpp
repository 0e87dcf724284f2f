/*
 * Tests the panic reporting: panic_entry formats "PANIC at <where>: <message>" followed by the
 * stack, and install_panic_hook sends to the Shell's log each failure it sees. The tests check a
 * thread that throws, an exception that reaches std::terminate, and a direct report_panic call.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/fake_app.hpp"
#include "mv/common/thread.hpp"
#include "mv/launcher/app/panic.hpp"

namespace mv::launcher::testing {
namespace {

TEST(Panic, EntryFormat) {
    EXPECT_EQ(panic_entry("src/a.cpp:12", "boom", "  0: f\n  1: g"), "PANIC at src/a.cpp:12: boom\n  0: f\n  1: g");
    // With an empty message and stack, the newline after the head still appears.
    EXPECT_EQ(panic_entry("x:1", "", ""), "PANIC at x:1: \n");
    EXPECT_FALSE(capture_backtrace().empty());
}

TEST(Panic, FailedThreadIsLoggedWithItsStack) {
    Shell shell;
    install_panic_hook(shell.launcher.log);
    auto thread = start_thread(
        ThreadOptions{.name = "worker-x", .stack_size = kDefaultThreadStack, .detached = false, .on_failure = {}},
        [] { throw std::runtime_error("the lock of `config` is poisoned"); });
    ASSERT_TRUE(thread);
    // Joining before reading the log ensures the thread's entry has already been written.
    thread->join();
    const std::string log = shell.log_text();
    EXPECT_NE(log.find("] PANIC at <thread worker-x>:0: the lock of `config` is poisoned\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  0: "), std::string::npos) << "the stack follows, one frame per line";
}

[[noreturn]] void raise_setup_failure() { throw std::logic_error("setup went wrong"); }

TEST(PanicDeathTest, UncaughtFailureEndsWith101AndOnlyLogs) {
    Shell shell;
    EXPECT_EXIT(
        {
            install_panic_hook(shell.launcher.log);
            // Thrown out of a noexcept function: straight to std::terminate, past any catch.
            []() noexcept { raise_setup_failure(); }();
        },
        ::testing::ExitedWithCode(101), "^$");
    EXPECT_NE(shell.log_text().find("PANIC at <unknown>:0: setup went wrong\n"), std::string::npos) << shell.log_text();
}

TEST(Panic, ReportedAtTheCallersLine) {
    Shell shell;
    install_panic_hook(shell.launcher.log);
    report_panic("unable to create thread with 8MiB stack: EAGAIN");
    // __LINE__ - 1 is the report_panic line above, so the entry carries the caller's file and line
    // rather than panic.cpp's.
    EXPECT_NE(shell.log_text().find("panic_test.cpp:" + std::to_string(__LINE__ - 1) +
                                    ": unable to create thread with 8MiB stack: EAGAIN"),
              std::string::npos)
        << shell.log_text();
}

}  // namespace
}  // namespace mv::launcher::testing
