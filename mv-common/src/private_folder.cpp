#include "mv/common/private_folder.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>

#include "mv/common/files.hpp"

namespace mv {

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// What belongs to another user stays theirs to read or to swap for a link later. Files with a second
// name are the engine's own doing (its disk cache links the bodies it stores), and another user's file
// behind one is still theirs.
bool trusted_entry(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid();
}

// The folder itself is looked at through the folder that was opened, never through a link in its place;
// once narrowed, nobody else can add anything to it while the look goes on.
bool narrowed_to_me(const fs::path& folder) {
    int fd;
    do {
        // not a file: the folder itself, opened only to look at it and narrow it, never through a link
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    const bool mine =
        ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return mine;
}

bool trusted_tree(const fs::path& folder) {
    if (!narrowed_to_me(folder)) return false;
    std::error_code ec;
    // Links to folders are not descended into: the first one found ends the look.
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!trusted_entry(it->path())) return false;
    return !ec;
}

}  // namespace
#endif

Status ensure_private_folder(const fs::path& folder) {
#ifdef _WIN32
    return create_dirs(folder);
#else
    if (trusted_tree(folder)) return {};
    // It holds only what the engine can make again (cookies, caches); remove_all takes a link itself,
    // never what it points to.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(os_error(ec));
    TRY(create_dirs(folder));
    // Something put in its place between the removal and the making would pass create_dirs.
    if (!trusted_tree(folder)) return fail("{} could not be made anew for this user alone", folder.string());
    return {};
#endif
}

}  // namespace mv
