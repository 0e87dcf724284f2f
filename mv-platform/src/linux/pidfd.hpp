#pragma once
// pidfd_open through the system call: glibc 2.36's <sys/pidfd.h> declares it without C linkage.

#include <sys/syscall.h>
#include <unistd.h>

namespace mv::platform::detail {

// A descriptor that becomes readable once process `pid` has ended (close-on-exec); -1 and errno on failure.
inline int open_pidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

}  // namespace mv::platform::detail
