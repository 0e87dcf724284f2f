#pragma once
// Waiting for any process (not only a child of ours) to end, as the relaunch hand-over does with the
// launcher that started it.

#include <chrono>
#include <functional>

#include "mv/common/error.hpp"

namespace mv::platform {

// True when the process `pid` ended within `limit` or does not exist; false when it still runs at the limit.
Result<bool> wait_for_pid_exit(int pid, std::chrono::milliseconds limit);

// What the hand-over takes, so that a test can hand in its own.
using PidWaiter = std::function<Result<bool>(int pid, std::chrono::milliseconds limit)>;

}  // namespace mv::platform
