#include "mv/platform/private_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "sys_error.hpp"
#include "unique_fd.hpp"
#include "mv/common/user_text.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

namespace {

using detail::UniqueFd;

// Far below what a game or the assets use, far above what a stack of open folders could not hold.
constexpr int kMaxDepth = 64;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr std::string_view kAsideMark = ".set-aside-";

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "folder";
    if (S_ISLNK(mode)) return "link";
    if (S_ISREG(mode)) return "file";
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISSOCK(mode)) return "socket";
    return "device";
}

// A name this walk gave before: what stands there is out of use already and is not set aside again.
bool set_aside_before(std::string_view name) {
    const auto at = name.rfind(kAsideMark);
    if (at == std::string_view::npos || at + kAsideMark.size() == name.size()) return false;
    return name.substr(at + kAsideMark.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

std::string error_text(int err) { return detail::sys_error(err).display(); }

// Every name in the folder, read before anything in it is renamed: a name given while the listing runs
// could otherwise come up again.
std::optional<std::vector<std::string>> names_in(int folder) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::nullopt;
    return names;
}

class Sweep {
public:
    Sweep(const PrivateTree& tree, uid_t me) : tree_(tree), me_(me) {}

    std::vector<std::string> run() {
        const std::string root = tree_.folder.string();
        // The folder itself has been looked at by the start, through every link on the way: a link of the
        // user's in its place is followed here as it was there. What is opened is checked again below.
        // not a file: a folder, opened to walk it by descriptor
        UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return {};
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me_) return {};
        dev_ = st.st_dev;
        if (!narrow(fd.get(), st, root)) return std::move(lines_);
        walk(fd.get(), root, 0, true);
        return std::move(lines_);
    }

private:
    // Only what others may do is taken: a folder the user made read-only stays read-only.
    bool narrow(int folder, const struct stat& st, const std::string& path) {
        if ((st.st_mode & 07077) == 0) return true;
        if (::fchmod(folder, st.st_mode & 0700) == 0) return true;
        lines_.push_back(
            fmt::format("could not make {} private ({}): its content was not looked at", path, error_text(errno)));
        return false;
    }

    void walk(int folder, const std::string& path, int depth, bool top) {
        const auto names = names_in(folder);
        if (!names) {
            lines_.push_back(
                fmt::format("could not list {} ({}): its content was not looked at", path, error_text(errno)));
            return;
        }
        for (const std::string& name : *names) {
            if (top && tree_.at_top && !tree_.at_top(name)) continue;
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const std::string entry = (fs::path(path) / name).string();
            if (st.st_uid != me_) {
                if (!set_aside_before(name)) take_out(folder, path, name, st);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                go_into(folder, name, entry, st, depth + 1);
            } else if (!S_ISLNK(st.st_mode) && (st.st_mode & kOthersWrite) != 0) {
                // Not a link (the folder is the user's alone now, so the name stays what fstatat saw).
                if (::fchmodat(folder, name.c_str(), st.st_mode & 07777 & ~kOthersWrite, 0) != 0)
                    lines_.push_back(
                        fmt::format("could not take others' write permission from {} ({})", entry, error_text(errno)));
            }
        }
    }

    void go_into(int parent, const std::string& name, const std::string& path, const struct stat& seen, int depth) {
        if (seen.st_dev != dev_) {
            lines_.push_back(fmt::format("did not go into {}: another file system is mounted there", path));
            return;
        }
        // not a file: a folder of the user's, opened to walk it by descriptor, never through a link
        UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev ||
            st.st_uid != me_) {
            lines_.push_back(fmt::format("could not open {} to make it private", path));
            return;
        }
        if (!narrow(fd.get(), st, path)) return;
        if (depth > kMaxDepth) {
            lines_.push_back(fmt::format("did not look into {}: it is more than {} folders deep; it is private now",
                                         path, kMaxDepth));
            return;
        }
        walk(fd.get(), path, depth, false);
    }

    void take_out(int folder, const std::string& where, const std::string& name, const struct stat& st) {
        const std::string path = (fs::path(where) / name).string();
        const std::string what = fmt::format("a {} of {}", kind_of(st.st_mode), describe_user(st.st_uid));
        if (tree_.others == OthersEntry::Remove) {
            // A folder of theirs goes only when empty: what is inside is theirs, not ours to look at.
            if (::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) {
                lines_.push_back(fmt::format("removed {}, {}; it is fetched again when needed", path, what));
                return;
            }
        }
        auto aside = set_aside(folder, name);
        if (!aside) {
            lines_.push_back(fmt::format("could not take {}, {}, out of use ({})", path, what, error_text(errno)));
            return;
        }
        lines_.push_back(fmt::format("set aside {}, {}, as {}", path, what, *aside));
    }

    // Renames to the first free "{name}.set-aside-{n}"; errno tells why on none.
    static std::optional<std::string> set_aside(int folder, const std::string& name) {
        for (unsigned n = 1; n < 10000; ++n) {
            const std::string mark = fmt::format("{}{}", kAsideMark, n);
            const std::size_t room = NAME_MAX - mark.size();
            const std::string aside = (name.size() > room ? name.substr(0, room) : name) + mark;
            if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
            if (errno == EEXIST) continue;
            if (errno != EINVAL) return std::nullopt;
            // A file system without RENAME_NOREPLACE: the folder is the user's alone, so a look then a
            // rename cannot be raced.
            struct stat st {};
            if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
            if (errno != ENOENT) return std::nullopt;
            if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0) return aside;
            return std::nullopt;
        }
        errno = EEXIST;
        return std::nullopt;
    }

    const PrivateTree& tree_;
    uid_t me_;
    dev_t dev_ = 0;
    std::vector<std::string> lines_;
};

}  // namespace

std::vector<std::string> make_tree_private(const PrivateTree& tree) { return Sweep(tree, ::geteuid()).run(); }

}  // namespace mv::platform
