#include "mv/common/others_access.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mv/common/files.hpp"

namespace mv {

bool group_is_mine_alone(unsigned gid) { return gid == ::getegid(); }

Result<OthersAccess> others_access(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
    OthersAccess access;
    const bool group_alone = group_is_mine_alone(st.st_gid);
    access.write = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !group_alone);
    access.read = (st.st_mode & S_IROTH) != 0 || ((st.st_mode & S_IRGRP) != 0 && !group_alone);
    if ((st.st_mode & S_IWOTH) != 0) access.writers = "other users";
    else if (access.write) access.writers = "other members of its group";
    return access;
}

Status drop_extended_access(int) { return {}; }

}  // namespace mv
