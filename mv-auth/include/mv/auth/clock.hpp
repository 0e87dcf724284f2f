#pragma once
// Waiting and the wall clock of the sign-in, handed in so that polling, slow-downs and expiry can be
// driven without real time passing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace mv::auth {

// Suspends the calling thread for the duration.
using WaitFn = std::function<void(std::chrono::seconds)>;
// Whole seconds since 1970-01-01 UTC; nothing when the system clock stands before 1970.
using NowFn = std::function<std::optional<std::uint64_t>()>;

void default_sleep(std::chrono::seconds duration);
std::optional<std::uint64_t> system_now();

struct SignInClock {
    WaitFn wait = default_sleep;
    NowFn now = system_now;
};

}  // namespace mv::auth
