/*
 * ProgressThrottle limits progress reports using a JobClock. pass lets at most one report through
 * per interval_ unless always is set, and steady_job_clock supplies the monotonic clock.
 */
#include "mv/game/progress_throttle.hpp"

namespace mv::game {

JobClock steady_job_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

bool ProgressThrottle::pass(bool always) {
    const SteadyTime now = clock_();
    if (!always && last_sent_) {
        // A clock that goes backwards counts as zero elapsed, which holds the report back instead
        // of underflowing.
        const auto elapsed = now > *last_sent_ ? now - *last_sent_ : SteadyTime::duration::zero();
        if (elapsed < interval_) return false;
    }
    last_sent_ = now;
    return true;
}

}  // namespace mv::game
