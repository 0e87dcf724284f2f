#include "mv/platform/pid_wait.hpp"

#include <windows.h>

#include <algorithm>

#include "mv/common/win_path.hpp"

namespace mv::platform {

Result<bool> wait_for_pid_exit(int pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return fail("invalid process id {}", pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        // No such process (any more): the system does not tell that apart from an id never used.
        if (GetLastError() == ERROR_INVALID_PARAMETER) return true;
        return std::unexpected(win::last_error().context("watching process {}", pid));
    }
    const auto ms = static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1));
    const DWORD r = WaitForSingleObject(process, ms);
    const DWORD error = GetLastError();
    CloseHandle(process);
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_TIMEOUT) return false;
    return std::unexpected(win::win32_error(error).context("waiting for process {}", pid));
}

}  // namespace mv::platform
