/*
 * Checks that a Runtime carries blocking jobs' values and errors back, lets a spawned task chain a
 * blocking job without holding its only worker, and fires timers while queued tasks still finish
 * before destruction.
 */
#include "mv/common/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace mv {
namespace {

TEST(Runtime, BlockingJobsRunOffTheWorkersAndCarryValuesOrErrors) {
    Runtime rt({.workers = 1, .blocking = 2});
    auto ok = rt.run_blocking([] { return 7; });
    auto fails = rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    auto already = rt.run_blocking([]() -> Result<int> { return fail("no such file"); });
    EXPECT_EQ(ok.get().value(), 7);
    auto f = fails.get();
    ASSERT_FALSE(f);
    // A thrown exception comes back as an error whose text gets this prefix.
    EXPECT_EQ(f.error().display(), "the blocking job failed: disk gone");
    // A Result that already holds an error passes through unprefixed.
    EXPECT_EQ(already.get().error().display(), "no such file");
}

TEST(Runtime, SpawnedTaskAwaitsBlockingJobWithoutOccupyingTheOnlyWorker) {
    Runtime rt({.workers = 1, .blocking = 1});
    std::promise<int> answer;
    // The continuation gets 41 and sets 42.
    rt.spawn([&] { rt.run_blocking_then([] { return 41; }, [&](Result<int> r) { answer.set_value(*r + 1); }); });
    EXPECT_EQ(answer.get_future().get(), 42);
}

TEST(Runtime, TimerFiresAndShutdownJoinsQueuedWork) {
    std::atomic<int> ran{0};
    std::promise<void> fired;
    {
        Runtime rt;
        rt.after(std::chrono::milliseconds(20), [&] { fired.set_value(); });
        for (int i = 0; i < 50; ++i) rt.spawn([&] { ++ran; });
        rt.spawn([] { throw std::runtime_error("a failing task does not end the process"); });
        fired.get_future().wait();
    }
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace mv
