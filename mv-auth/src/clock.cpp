/*
 * Real-time defaults for the auth clock: a sleep that skips zero or negative durations, and the
 * current Unix time, which is given as none for times before 1970.
 */
#include "mv/auth/clock.hpp"

#include <thread>

namespace mv::auth {

void default_sleep(std::chrono::seconds duration) {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

std::optional<std::uint64_t> system_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if (secs < 0) return std::nullopt;
    return static_cast<std::uint64_t>(secs);
}

}  // namespace mv::auth
