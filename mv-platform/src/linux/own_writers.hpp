#pragma once
// The user's own processes that hold a file open for writing, as /proc shows them. Only the user's processes
// can be read there (and only those that may be dumped), which is all that is asked: a program of the user's
// that saves into a file loses what it writes from then on when the file gets a new one, while another user's
// descriptor is what the new file is for.

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mv::platform::detail {

struct OwnWriter {
    pid_t pid = 0;
    std::string name;  // as the process names itself ("java", "mygame")
};

class OwnWriters {
public:
    explicit OwnWriters(uid_t me) : me_(me) {}
    // A process of the user's, other than this one, that holds the file `fd` is open on for writing. A file that
    // nobody holds for writing at all is told by a lease, without /proc; /proc is read once, the first time it
    // is needed.
    std::optional<OwnWriter> of(int fd, const struct stat& st);

private:
    void read_processes();

    uid_t me_;
    bool read_ = false;
    // Each regular file the user's processes hold, by device and inode: the process and the descriptor.
    std::map<std::pair<dev_t, ino_t>, std::vector<std::pair<pid_t, int>>> held_;
};

}  // namespace mv::platform::detail
