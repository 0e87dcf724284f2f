#pragma once
// Thinning of progress reports that can come many times a second.

#include <chrono>
#include <functional>
#include <optional>

namespace mv::game {

using SteadyTime = std::chrono::steady_clock::time_point;
using JobClock = std::function<SteadyTime()>;

JobClock steady_job_clock();

inline constexpr std::chrono::milliseconds kProgressInterval{120};

class ProgressThrottle {
public:
    explicit ProgressThrottle(JobClock clock, std::chrono::milliseconds interval = kProgressInterval)
        : clock_(std::move(clock)), interval_(interval) {}

    // True when the report should go out: the first one, one `always` asks for, or one at least an
    // interval after the last that went out. A clock that went backwards counts as no time passed.
    bool pass(bool always = false);

private:
    JobClock clock_;
    std::chrono::milliseconds interval_;
    std::optional<SteadyTime> last_sent_;
};

}  // namespace mv::game
