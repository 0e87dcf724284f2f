/*
 * Checks retry_download by driving it with a scripted action that fails as told for its first
 * attempts and then succeeds. run_script records the attempt count, each requested pause, each log
 * line and the final Status, with sleep and log replaced by recorders so no real time passes. The
 * tests check the attempt cap, the pauses that grow with each failure, the log text, final
 * failures, and retries marked as immediate.
 */
#include "mv/http/retry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv::http {
namespace {

using std::chrono::milliseconds;
using Failure = Retryable<Error>;

// Filled in by the callbacks during one retry_download run, then returned for the assertions.
struct Script {
    int attempts = 0;
    std::vector<milliseconds> waits;
    std::vector<std::string> log;
    Status result;
};

// Answers the scripted failures one per attempt, then success.
Script run_script(std::vector<Failure> failures) {
    Script run;
    // Four attempts with a 100ms base delay: after failures 1, 2 and 3 the pauses are 100, 200 and
    // 300ms.
    const RetryPlan plan{.attempts = 4,
                         .delay = milliseconds(100),
                         .sleep = [&](milliseconds d) { run.waits.push_back(d); },
                         .log = [&](std::string_view line) { run.log.emplace_back(line); }};
    run.result = retry_download(plan, [&]() -> std::expected<void, Failure> {
        // n is the zero-based attempt index: attempt n fails with failures[n] while the script
        // lasts, then every later attempt succeeds.
        const auto n = static_cast<std::size_t>(run.attempts++);
        if (n < failures.size()) return std::unexpected(failures[n]);
        return {};
    });
    return run;
}

// A failure marked retryable, with the given text as its message.
Failure retryable(std::string text) { return {Error(std::move(text)), true}; }

TEST(RetryDownload, CountsAttemptsAndPausesLongerAfterEachFailure) {
    const Script passes = run_script({retryable("a"), retryable("b")});
    EXPECT_TRUE(passes.result);
    EXPECT_EQ(passes.attempts, 3);
    EXPECT_EQ(passes.waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200)}));
    EXPECT_EQ(passes.log, (std::vector<std::string>{"download: attempt 1 failed (a), retrying",
                                                    "download: attempt 2 failed (b), retrying"}));

    const Script gives_up =
        run_script({retryable("a"), retryable("b"), retryable("c"), retryable("d"), retryable("e")});
    // Five scripted failures, but only 4 attempts are made. The error names the attempt count and
    // the last failure's text, and there are 3 pauses, the last of 300ms.
    EXPECT_EQ(gives_up.attempts, 4);
    ASSERT_FALSE(gives_up.result);
    EXPECT_EQ(gives_up.result.error().display(), "download failed after 4 attempts: d");
    EXPECT_EQ(gives_up.waits.size(), 3u);
    EXPECT_EQ(gives_up.waits.back(), milliseconds(300));
}

TEST(RetryDownload, AFinalFailureEndsAtOnceAndAnImmediateRetrySkipsThePause) {
    const Script final = run_script({retryable("a"), Failure{Error("gone"), false}});
    EXPECT_EQ(final.attempts, 2);
    ASSERT_FALSE(final.result);
    EXPECT_EQ(final.result.error().display(), "gone") << "a final failure keeps its own text";
    EXPECT_EQ(final.waits.size(), 1u);

    // The third field marks the first failure as immediate: it gets no pause and no log line, but
    // still counts as attempt 1, so the failure of attempt 2 waits 200ms.
    const Script at_once = run_script({Failure{Error("bad digest"), true, true}, retryable("b")});
    EXPECT_TRUE(at_once.result);
    EXPECT_EQ(at_once.attempts, 3);
    EXPECT_EQ(at_once.waits, std::vector<milliseconds>{milliseconds(200)}) << "the second attempt still counts";
    EXPECT_EQ(at_once.log, std::vector<std::string>{"download: attempt 2 failed (b), retrying"});
}

}  // namespace
}  // namespace mv::http
