/*
 * Tests `start_thread`. An exception that escapes a thread's body, even one not derived from
 * `std::exception`, is caught inside the thread. It is then passed to `on_failure` with the
 * thread's name and message, for joined and detached threads alike, so the process does not
 * terminate. `system_thread_name` cuts a name to the 15 bytes a pthread name holds, backing off to
 * a UTF-8 character boundary, and the requested stack size is applied.
 */
#include "mv/common/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

namespace mv {
namespace {

TEST(Thread, ThrowingThreadIsCaughtAtItsBoundaryAndReported) {
    std::mutex m;
    std::string name, what;
    ThreadOptions o;
    o.name = "sign-in";
    // `on_failure` is called from the started thread, so the strings it writes are guarded by the
    // mutex.
    o.on_failure = [&](std::string_view n, std::string_view w) {
        std::lock_guard lk(m);
        name = n;
        what = w;
    };
    auto t = start_thread(std::move(o), [] { throw std::runtime_error("token endpoint exploded"); });
    ASSERT_TRUE(t) << t.error().display();
    t->join();  // the process is still here: the exception did not reach std::terminate
    EXPECT_EQ(name, "sign-in");
    EXPECT_EQ(what, "token endpoint exploded");
}

TEST(Thread, NonStdExceptionAndDetachedThreadsAreCaughtToo) {
    // A detached thread cannot be joined, so the promise is how the test waits for the report.
    std::promise<std::string> reported;
    ThreadOptions o;
    o.name = "detached";
    o.detached = true;
    o.on_failure = [&](std::string_view, std::string_view w) { reported.set_value(std::string(w)); };
    auto t = start_thread(std::move(o), [] { throw 42; });
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->joinable());
    // `get` blocks until `on_failure` has run; a thrown `int` has no message, so "unknown
    // exception" is reported.
    EXPECT_EQ(reported.get_future().get(), "unknown exception");
}

TEST(Thread, NameIsCutTo15BytesOnACharacterBoundaryAndStackIsAsAsked) {
    // "ł" is two bytes: cutting at 15 would split the last one.
    EXPECT_EQ(system_thread_name("aktualizacja-ł-ł"), "aktualizacja-ł");
    EXPECT_EQ(system_thread_name("short"), "short");

    std::string seen_name;
    std::size_t seen_stack = 0;
    ThreadOptions o;
    o.name = "aktualizacja-ł-ł";
    o.stack_size = 8 * 1024 * 1024;
    auto t = start_thread(std::move(o), [&] {
        // Sixteen bytes hold the 15-byte limit plus the terminator.
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        seen_name = buf;
#ifndef _WIN32
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen_stack);
        pthread_attr_destroy(&attr);
#endif
    });
    ASSERT_TRUE(t);
    t->join();
    EXPECT_EQ(seen_name, "aktualizacja-ł");
#ifndef _WIN32  // Windows' threads library does not report a thread's stack size
    // At least, not equal: the stack reported may be larger than the size asked for.
    EXPECT_GE(seen_stack, 8u * 1024 * 1024);
#endif
}

}  // namespace
}  // namespace mv
