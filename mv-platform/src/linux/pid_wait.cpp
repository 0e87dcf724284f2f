/*
 * Waits up to `limit` for process `pid` to end by polling a descriptor that turns readable then:
 * true once it has ended, false on timeout, else an error.
 */
#include "mv/platform/pid_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "pidfd.hpp"
#include "sys_error.hpp"
#include "unique_fd.hpp"

namespace mv::platform {

Result<bool> wait_for_pid_exit(int pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return fail("invalid process id {}", pid);
    detail::UniqueFd fd(detail::open_pidfd(pid));
    if (!fd) {
        // No such process: it has ended already, which counts as its exit.
        if (errno == ESRCH) return true;
        return std::unexpected(detail::sys_error(errno).context("watching process {}", pid));
    }
    // A process file descriptor becomes readable once the process has ended.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounded up, so 0.4 ms left waits 1 ms rather than polling at once.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{.fd = fd.get(), .events = POLLIN, .revents = 0};
        int n = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX)));
        if (n > 0) return true;
        if (n == 0) return false;
        // An interrupted poll waits again for what remains until the same deadline.
        if (errno != EINTR) return std::unexpected(detail::sys_error(errno).context("waiting for process {}", pid));
    }
}

}  // namespace mv::platform
