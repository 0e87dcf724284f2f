/*
 * Runs a download attempt until it succeeds, fails for good, or uses up the plan's attempts. It
 * pauses between tries for a delay that grows with each attempt.
 */
#include "mv/http/retry.hpp"

#include <thread>

#include <fmt/format.h>

namespace mv::http {

void pause(const Sleep& sleep, std::chrono::milliseconds delay) {
    if (sleep) sleep(delay);
    else std::this_thread::sleep_for(delay);
}

Status retry_download(const RetryPlan& plan, const DownloadAttempt& attempt) {
    for (int n = 1;; ++n) {
        auto result = attempt();
        if (result) return {};
        Retryable<Error> failure = std::move(result).error();
        if (!failure.retry) return std::unexpected(std::move(failure.error));
        if (n >= plan.attempts)
            return std::unexpected(std::move(failure.error).context("download failed after {} attempts", n));
        // An immediate retry skips both the log and the pause, but it still counts toward
        // plan.attempts.
        if (failure.at_once) continue;
        if (plan.log) plan.log(fmt::format("download: attempt {} failed ({}), retrying", n, failure.error.display()));
        // The pause grows linearly: with a delay of 2s, the pause after attempt 3 is 6s.
        pause(plan.sleep, plan.delay * n);
    }
}

}  // namespace mv::http
