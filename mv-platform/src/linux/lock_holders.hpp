#pragma once
// Which of the user's processes hold a `flock` on a file, as /proc shows them: the processes whose descriptor
// of the file carries the lock. Another user's processes cannot be looked into (nor are they counted where
// they can, as root); a lock held where none of the user's is found is another user's to hold.

#include <sys/types.h>

#include <string>
#include <vector>

namespace mv::platform::detail {

struct FileLockHolder {
    pid_t pid = 0;
    std::string name;  // the command name, as `ps` shows it
    // The process that took the lock (a descriptor passed on to a child keeps the pid of whoever took it).
    pid_t taker = 0;
};

// Every process of the effective user with a descriptor of the file (`dev`, `ino`) that holds a flock on
// it; this process's descriptor `own` (if any) left out.
std::vector<FileLockHolder> file_lock_holders(dev_t dev, ino_t ino, int own = -1);

// Whether `pid` is `ancestor` or runs below it (its child, its child's child, ...).
bool runs_below(pid_t pid, pid_t ancestor);

}  // namespace mv::platform::detail
