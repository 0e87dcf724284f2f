#include "mv/common/private_folder.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/user_text.hpp"

namespace mv {

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// Deeper than the engine ever nests: such a tree was made by someone else, and walking it would hold one
// descriptor per level.
constexpr int kDeepestPrivateLevel = 64;

const char* private_entry_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISREG(mode)) return "a file";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

class WalkFd {
public:
    explicit WalkFd(int fd) : fd_(fd) {}
    ~WalkFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    WalkFd(const WalkFd&) = delete;
    WalkFd& operator=(const WalkFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The look at the tree, one folder at a time through the descriptor of the folder above: a name is looked
// at, opened and narrowed inside a folder that nobody else may change (one of the profile's, narrowed
// already; above the profile, the launcher's own cache folder), so nobody can swap what stands there
// between those steps.
class PrivateTreeWalk {
public:
    std::size_t folders = 0;
    std::size_t files = 0;
    bool missing = false;
    bool open_to_others = false;

    // None when the tree may stay (it is narrowed by then), else why not, as a clause after its name.
    Result<std::optional<std::string>> look(const fs::path& folder) {
        const fs::path above = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
        int fd;
        do {
            // not a file: the folder above the profile, to look at the profile's own name inside it
            fd = ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == ENOENT) {
                missing = true;
                return std::nullopt;
            }
            return std::unexpected(os_error(errno).context("opening {}", above.string()));
        }
        const WalkFd parent(fd);
        const std::string name = folder.filename().string();
        struct stat st {};
        if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                missing = true;
                return std::nullopt;
            }
            return std::unexpected(os_error(errno).context("looking at {}", folder.string()));
        }
        if (S_ISLNK(st.st_mode)) return std::string("was a link");
        if (!S_ISDIR(st.st_mode)) return fmt::format("was {} in place of a folder", private_entry_kind(st.st_mode));
        if (st.st_uid != me_) return fmt::format("was a folder of {}", describe_user(st.st_uid));
        return enter(parent.get(), name, st, folder, 0);
    }

private:
    // What rules out an entry inside, or none.
    std::optional<std::string> foreign(const struct stat& st, const fs::path& path) const {
        if (S_ISLNK(st.st_mode)) return fmt::format("held a link {}", path.string());
        if (st.st_uid != me_)
            return fmt::format("held {} of {} at {}", private_entry_kind(st.st_mode), describe_user(st.st_uid),
                               path.string());
        return std::nullopt;
    }

    // A folder of the player's, named `name` in the folder `parent`: opened without following a link, and
    // narrowed through that descriptor before it is listed.
    Result<std::optional<std::string>> enter(int parent, const std::string& name, const struct stat& st,
                                             const fs::path& path, int depth) {
        bool narrowed = false;
        int fd = open_folder_at(parent, name);
        if (fd < 0 && errno == EACCES) {
            // One the player made unreadable even to themselves opens once it is theirs to read again. It was
            // no link a moment ago, and the folder above is already the player's alone.
            if (::fchmodat(parent, name.c_str(), 0700, 0) != 0)
                return std::unexpected(os_error(errno).context("narrowing {}", path.string()));
            narrowed = true;
            fd = open_folder_at(parent, name);
        }
        if (fd < 0) return std::unexpected(os_error(errno).context("opening {}", path.string()));
        const WalkFd folder(fd);
        struct stat opened {};
        if (::fstat(folder.get(), &opened) != 0)
            return std::unexpected(os_error(errno).context("looking at {}", path.string()));
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            return fmt::format("changed while it was looked at, at {}", path.string());
        if ((opened.st_mode & 07777) != 0700) {
            if (::fchmod(folder.get(), 0700) != 0)
                return std::unexpected(os_error(errno).context("narrowing {}", path.string()));
            narrowed = true;
        }
        if (narrowed && (st.st_mode & 07077) != 0) ++folders;
        if ((depth == 0 && (st.st_mode & 077) != 0) || (st.st_mode & 022) != 0) open_to_others = true;
        return inside(folder.get(), path, depth);
    }

    static int open_folder_at(int parent, const std::string& name) {
        int fd;
        do {
            // not a file: a folder of the profile, opened to list it, never through a link
            fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    Result<std::optional<std::string>> inside(int fd, const fs::path& path, int depth) {
        const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (listed < 0) return std::unexpected(os_error(errno).context("listing {}", path.string()));
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listed));
        if (!dir) {
            const int err = errno;
            ::close(listed);
            return std::unexpected(os_error(err).context("listing {}", path.string()));
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0) return std::unexpected(os_error(errno).context("listing {}", path.string()));
                return std::nullopt;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const fs::path child = path / name;
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return std::unexpected(os_error(errno).context("looking at {}", child.string()));
            }
            if (auto found = foreign(st, child)) return found;
            if (S_ISDIR(st.st_mode)) {
                if (depth + 1 > kDeepestPrivateLevel)
                    return fmt::format("held folders nested more than {} deep, at {}", kDeepestPrivateLevel,
                                       child.string());
                if (auto found = TRY(enter(fd, name, st, child, depth + 1))) return found;
            } else if ((st.st_mode & 07777) != 0600) {
                // Not a link (looked at above) in a folder nobody else may change: the name is what was seen.
                if (::fchmodat(fd, name.c_str(), 0600, 0) != 0)
                    return std::unexpected(os_error(errno).context("narrowing {}", child.string()));
                if ((st.st_mode & 07077) != 0) ++files;
                if ((st.st_mode & 022) != 0) open_to_others = true;
            }
        }
    }

    uid_t me_ = ::geteuid();
};

}  // namespace
#endif

Result<PrivateFolderLook> ensure_private_folder(const fs::path& given) {
#ifdef _WIN32
    TRY(create_dirs(given));
    return PrivateFolderLook{};
#else
    // The folder's own name is looked up in the folder above: "a/b/" and "a/./b" name "b" in "a".
    fs::path folder = given.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    if (folder.empty() || folder.filename() == "." || folder.filename() == "..")
        return fail("{} is no name of a folder to keep private", given.string());

    PrivateFolderLook look;
    PrivateTreeWalk first;
    auto found = first.look(folder);
    if (!found) found = fmt::format("could not be looked at ({})", found.error().display());
    if (!*found) {
        if (!first.missing) {
            look.narrowed_folders = first.folders;
            look.narrowed_files = first.files;
            look.was_open_to_others = first.open_to_others;
            return look;
        }
    } else {
        look.remade_because = std::move(**found);
        // It holds only what the engine can make again (cookies, caches); remove_all takes a link itself,
        // never what it points to.
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec) return std::unexpected(os_error(ec).context("removing {}", folder.string()));
    }
    TRY(create_dirs(folder));
    // Something put in its place between the removal and the making would pass create_dirs.
    PrivateTreeWalk again;
    const auto made = TRY(again.look(folder));
    if (made || again.missing) return fail("{} could not be made anew for this user alone", folder.string());
    return look;
#endif
}

}  // namespace mv
