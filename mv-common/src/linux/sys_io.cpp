#include "mv/common/sys_io.hpp"

#include "mv/common/others_access.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

namespace mv::sys {

int open_file(const std::filesystem::path& path, unsigned flags, unsigned mode) {
    return open_file_at(AT_FDCWD, path.c_str(), flags, mode);
}

int open_file_at(int folder, const char* name, unsigned flags, unsigned mode) {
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
        fd = ::openat(folder, name, o, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && (flags & kNoWait) && !(flags & kNoWaitAtAll)) {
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
    out.mode = static_cast<unsigned>(st.st_mode & 07777);
    out.allocated = static_cast<unsigned long long>(st.st_blocks) * 512;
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
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return -1;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // Neither (exFAT through FUSE): a look, then a plain rename. Between the two only someone who may write
    // the folder could put something at the name, and nobody but the user may write the launcher's.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::rename(from.c_str(), to.c_str());
}

int rename_no_replace_at(int from_folder, const char* from, int to_folder, const char* to) {
    // One change of the folder where the file system has the flag, rather than a name given and one taken.
    if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // Without it (NFS, bindfs and most FUSE file systems) a second name, which never replaces anything
    // either, then the first one taken away.
    if (::linkat(from_folder, from, to_folder, to, 0) == 0) {
        (void)::unlinkat(from_folder, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return -1;
    // Neither (exFAT through FUSE): a look, then a plain rename, as rename_no_replace does.
    struct stat st {};
    if (::fstatat(to_folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::renameat(from_folder, from, to_folder, to);
}

namespace {

// Copies bytes [offset, end) at the same offsets, through the kernel where it can, by reading and writing
// where it cannot (another file system, one without the call).
int copy_range(int from, int to, off_t offset, off_t end, bool& kernel_copies) {
    while (offset < end && kernel_copies) {
        off_t in = offset, out = offset;
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(end - offset), 0);
        if (n > 0) {
            offset += n;
            continue;
        }
        if (n == 0) return 0;  // the source got shorter meanwhile
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
        kernel_copies = false;
    }
    std::vector<char> buffer;
    while (offset < end) {
        if (buffer.empty()) buffer.resize(256 * 1024);
        const auto want = static_cast<std::size_t>(std::min<off_t>(end - offset, static_cast<off_t>(buffer.size())));
        ssize_t n;
        do {
            n = ::pread(from, buffer.data(), want, offset);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return -1;
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w;
            do {
                w = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), offset + done);
            } while (w < 0 && errno == EINTR);
            if (w < 0) return -1;
            done += w;
        }
        offset += n;
    }
    return 0;
}

}  // namespace

int copy_contents(int from, int to, const FileInfo* looked) {
    struct stat st {};
    if (!looked && ::fstat(from, &st) != 0) return -1;
    const off_t size = looked ? static_cast<off_t>(looked->size) : st.st_size;
    bool kernel_copies = true;
    // A file that holds as much of the disk as its size has no holes to keep (cp's rule too): no search.
    if (looked && looked->allocated >= looked->size) return copy_range(from, to, 0, size, kernel_copies);
    off_t written_to = 0;
    // Only the data: a hole read would come back as zeros and be written out as blocks of zeros.
    for (off_t offset = 0; offset < size;) {
        const off_t data = ::lseek(from, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole up to the end
            // A file system that cannot tell holes: all of it is data.
            if (errno != EINVAL && errno != EOPNOTSUPP) return -1;
            if (copy_range(from, to, offset, size, kernel_copies) != 0) return -1;
            written_to = size;
            break;
        }
        if (data >= size) break;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0) return -1;
        hole = std::min(hole, size);
        if (copy_range(from, to, data, hole, kernel_copies) != 0) return -1;
        offset = written_to = hole;
    }
    // A hole at the end is only the size.
    return written_to == size ? 0 : ::ftruncate(to, size);
}

int sync_file_system(const std::filesystem::path& folder) {
    const int fd = open_folder(folder);
    if (fd < 0) return -1;
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    errno = err;
    return rc;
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

int look_at_folder(const std::filesystem::path& path, FolderLook& out) {
    const uid_t me = ::geteuid();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    out = {};
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != me && st.st_uid != 0) {
            out.owner = st.st_uid;
            out.folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            return 0;
        }
        if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    }
    out.folder = S_ISDIR(st.st_mode);
    out.owner = st.st_uid;
    // Root's folder counts only when nobody else may write it: by its mode, its group or its access list.
    const auto roots_alone = [&] {
        const auto access = others_access_at(path, Reach::Write);
        return access && !access->write;
    };
    out.usable = out.folder && (st.st_uid == me || (st.st_uid == 0 && roots_alone()));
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
