#include "mv/common/sys_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace mv::sys {

int open_file(const std::filesystem::path& path, unsigned flags, unsigned mode) {
    int o = O_CLOEXEC;
    if ((flags & kRead) && (flags & kWrite)) o |= O_RDWR;
    else if (flags & kWrite) o |= O_WRONLY;
    else o |= O_RDONLY;
    if (flags & kCreate) o |= O_CREAT;
    if (flags & kTruncate) o |= O_TRUNC;
    if (flags & kExclusive) o |= O_EXCL;
    if (flags & kAppend) o |= O_APPEND;
    if (flags & kNoFollow) o |= O_NOFOLLOW;
    if (flags & kNoWait) o |= O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path.c_str(), o, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && (flags & kNoWait)) {
        // Only the open must not wait; reads and writes block as usual.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
    }
    return fd;
}

int file_info(int fd, FileInfo& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    out.directory = S_ISDIR(st.st_mode);
    out.regular = S_ISREG(st.st_mode);
    out.size = static_cast<unsigned long long>(st.st_size);
    out.links = static_cast<unsigned long long>(st.st_nlink);
    out.mine = st.st_uid == ::geteuid();
    return 0;
}

std::ptrdiff_t read(int fd, void* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::ptrdiff_t write(int fd, const void* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int close(int fd) {
    // Linux releases the descriptor even when close is interrupted: retrying could close another file.
    if (::close(fd) != 0 && errno != EINTR) return -1;
    return 0;
}

int sync(int fd) { return ::fsync(fd); }

int resize_and_seek_end(int fd, unsigned long long length) {
    // Only a real cut: ext4 treats any truncate to zero as a file being rewritten in place and writes it
    // out when it is closed, which for a download's new, empty partial file is a needless flush to disk
    // per file.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (static_cast<unsigned long long>(st.st_size) != length && ::ftruncate(fd, static_cast<off_t>(length)) != 0)
        return -1;
    return ::lseek(fd, 0, SEEK_END) < 0 ? -1 : 0;
}

int set_mode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }

int lock_exclusive(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str());
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // link(2) never replaces anything, not even a dangling link, and needs no support of the file system
    // beyond hard links; one without them (FAT, some network shares) may still rename without replacing.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno != EPERM && errno != EOPNOTSUPP) return -1;
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    }
    (void)::unlink(from.c_str());
    return 0;
}

int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()); }

int process_id() { return static_cast<int>(::getpid()); }

int make_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return -1;
    // The mask can only take bits away; a mask that took the owner's would leave a folder nobody can use.
    // The folder was made just now by this process, so the name is the folder.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700)
        (void)::chmod(path.c_str(), 0700);
    return 0;
}

int open_folder(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace mv::sys
