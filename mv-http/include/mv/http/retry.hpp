#pragma once
// Trying a download again: at most so many attempts, a pause that grows with each failed one, and the
// pause through the caller's sleep, so that a test's clock stands in for the wall clock.

#include <chrono>
#include <expected>
#include <functional>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::http {

// A failed attempt and whether another one may succeed.
template <typename E>
struct Retryable {
    E error;
    bool retry = false;
    // With `retry`: the next attempt starts at once, without the pause and the retry's log line.
    bool at_once = false;
};

// How a caller waits; empty: the calling thread sleeps.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// Waits `delay` through `sleep`, or on the calling thread when `sleep` is empty.
void pause(const Sleep& sleep, std::chrono::milliseconds delay);

struct RetryPlan {
    int attempts = 1;                           // at most this many
    std::chrono::milliseconds delay{0};         // the pause after the n-th failed attempt is n times this
    Sleep sleep;                                // empty: the calling thread sleeps
    std::function<void(std::string_view)> log;  // may be empty
};

using DownloadAttempt = std::function<std::expected<void, Retryable<Error>>()>;

// Runs `attempt` until it succeeds or fails for good. A failure without `retry` is the result as it is;
// a retryable failure of the last attempt is the result with the context "download failed after {n}
// attempts". Before any other next attempt, unless the failure asks for it at once, the line
// "download: attempt {n} failed ({error}), retrying" goes to the log and the pause is n times the delay.
Status retry_download(const RetryPlan& plan, const DownloadAttempt& attempt);

}  // namespace mv::http
