#include "mv/platform/private_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "sys_error.hpp"
#include "unique_fd.hpp"
#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/user_text.hpp"
#include "mv/platform/leftovers.hpp"
#include "own_writers.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

namespace {

using detail::UniqueFd;

// Far below what a game or the assets use, far above what a stack of open folders could not hold.
constexpr int kMaxDepth = 64;
// Names another start of the user's own could take while this one sets aside: far beyond any.
constexpr unsigned kTakenMeanwhile = 100;
constexpr std::string_view kAsideMark = ".set-aside-";
// Stands for the step of a copy that found no room until the walk ends and knows the largest.
constexpr std::string_view kNoRoomYet = "\x01room";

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

// A new file is the user's alone only where its file system keeps the mode it was given: one that keeps no
// modes shows others the new file as it showed them the old.
constexpr std::string_view kNoModesKept =
    "the file system there keeps no modes, so others may read the new one as they could the old";

bool shows_mine_alone(int folder, const char* name) {
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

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

// The folders whose copies wait to take their names at once: far below the descriptors a process may hold.
constexpr std::size_t kFoldersLanding = 128;
// The copies waiting to land take at most seven eighths of what the file system has free, and leave at least
// this much to everything else that writes there: the note that names them before they land among it.
constexpr std::uint64_t kLeftFree = std::uint64_t{1} << 20;

// The room a copy of the file takes: its blocks, as its holes stay holes.
std::uint64_t room_taken(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512; }

// What the file system holding `fd` has free for the user.
std::optional<std::uint64_t> free_room(int fd) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// A tree that fits in the room free lands in one batch, one sync for all, as `cp` then `sync` would. Where
// the room cannot be told, or a quota is nearer than the disk's end, a copy that finds no room lands those
// waiting and is tried again.
std::uint64_t landing_budget(int fd) {
    const auto free = free_room(fd);
    if (!free) return std::numeric_limits<std::uint64_t>::max();
    return std::min(*free - *free / 8, *free > kLeftFree ? *free - kLeftFree : 0);
}

// Sizes as a player reads them, rounded up: "needs 0.1 MB" rather than "needs 0.0 MB".
std::string megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", std::ceil(static_cast<double>(bytes) / (1 << 20) * 10) / 10);
}

bool out_of_room(int err) { return err == ENOSPC || err == EDQUOT; }

// What a file at the top whose new content the caller gives may hold: far beyond any file the launcher reads.
constexpr std::size_t kReadLimit = 64 << 20;

// Where a copy failed: reading the file, judging what it holds (the caller's new content), making the copy in
// its folder, writing it, or when it took its name.
enum class CopyStep { Read, Judge, Create, Write, Land };

struct CopyFailure {
    int err = 0;
    CopyStep step = CopyStep::Write;
};

// What the walk tells the log, by kind: beyond kShownPerKind lines of one kind, only their number.
enum class Said { Removed, SetAside, NewFile, Trouble };
constexpr std::size_t kShownPerKind = 20;

// A file of the user's that gets a new one, and whether others could write it (else it is one the launcher
// reads, which an older build may have narrowed in place).
struct NewFile {
    std::string name;
    struct stat seen;
    bool open;
    mode_t mode;  // the owner's bits; a secret's are 0600
    bool top = false;
};

// The copies made in one folder, each under its temporary name, waiting to take their names.
struct Landing {
    UniqueFd folder;
    std::string where;
    std::vector<std::pair<NewFile, std::string>> copies;
};

class Sweep {
public:
    Sweep(const PrivateTree& tree, uid_t me) : tree_(tree), me_(me) {}

    PrivateTreeReport run() {
        const std::string root = tree_.folder.string();
        // The folder itself has been looked at by the start, through every link on the way, and is held since;
        // without a held one, a link of the user's in its place is followed here as it was there. What is
        // opened is checked again below.
        // not a file: a folder, opened to walk it by descriptor ("." of the held one names nothing else)
        UniqueFd fd(tree_.held >= 0 ? ::openat(tree_.held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return {};
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me_) return {};
        dev_ = st.st_dev;
        budget_ = landing_budget(fd.get());
        if (narrow(fd.get(), st, root)) walk(fd.get(), root, 0, true);
        land();
        // Copies that found no room ask for what the largest of them needs: with that much free, the copies
        // land in turn, each batch freeing what it replaces.
        for (Stuck& stuck : report_.stuck)
            if (stuck.step == kNoRoomYet)
                stuck.step =
                    fmt::format("Make room on the disk ({} needed for the largest copy, {} free), then start again.",
                                megabytes(room_needed_), megabytes(room_free_));
        static constexpr std::array<std::string_view, 4> kCounted = {"removed", "set aside", "given a new file",
                                                                     "that could not be gone through"};
        for (std::size_t kind = 0; kind < kCounted.size(); ++kind)
            if (said_[kind] > kShownPerKind)
                report_.lines.push_back(
                    fmt::format("... and {} more entries {} in {}", said_[kind] - kShownPerKind, kCounted[kind], root));
        return std::move(report_);
    }

private:
    // The names a closed folder's listing holds, and those given since: gathered only once something there is
    // to be set aside.
    class Taken {
    public:
        explicit Taken(const std::vector<std::string>& listed) : listed_(listed) {}
        bool contains(const std::string& name) {
            if (!built_) {
                names_.insert(listed_.begin(), listed_.end());
                built_ = true;
            }
            return names_.contains(name);
        }
        void insert(std::string name) { names_.insert(std::move(name)); }

    private:
        const std::vector<std::string>& listed_;
        std::unordered_set<std::string> names_;
        bool built_ = false;
    };

    void say(Said kind, std::string line) {
        if (++said_[static_cast<std::size_t>(kind)] <= kShownPerKind) report_.lines.push_back(std::move(line));
    }

    // What the launcher makes again of the entry `name` in the folder at `where`, told by its place below the
    // tree's folder.
    Remade remade_at(const std::string& where, std::string_view name) const {
        if (!tree_.remade) return Remade::No;
        const fs::path relative = (fs::path(where) / name).lexically_relative(tree_.folder);
        return tree_.remade(relative.generic_string());
    }

    std::string_view how(Remade remade) const {
        if (remade != Remade::Fetched) return "the launcher begins it anew";
        if (tree_.fetched_by.empty()) return "it is fetched again when needed";
        return tree_.fetched_by;
    }

    // Only takes away: the owner keeps the bits they gave themselves (a folder they made read-only stays
    // so), everyone else loses every way in, the extended entries of the access list included.
    bool narrow(int folder, const struct stat& st, const std::string& path) {
        const mode_t mine = st.st_mode & S_IRWXU;
        if ((st.st_mode & 07777) != mine && ::fchmod(folder, mine) != 0) {
            say(Said::Trouble,
                fmt::format("could not make {} private ({}): its content was not looked at", path, error_text(errno)));
            return false;
        }
        keep_to_owner(folder, path);
        return true;
    }

    void keep_to_owner(int fd, const std::string& path) {
        if (auto dropped = drop_extended_access(fd); !dropped)
            say(Said::Trouble,
                fmt::format("could not take the access list's entries off {} ({})", path, dropped.error().display()));
    }

    // What an earlier walk set aside stays out of use as it is; where the launcher makes it again it goes all
    // the same if it can (the game reads whatever its folders hold), a folder of theirs with something in it
    // staying set aside.
    bool out_of_use_already(int folder, const std::string& where, const std::string& name, const struct stat& st) {
        if (!set_aside_before(name)) return false;
        const Remade remade = remade_at(where, std::string_view(name).substr(0, name.rfind(kAsideMark)));
        if (remade != Remade::No && ::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0)
            say(Said::Removed,
                fmt::format("removed {}, set aside before; {}", (fs::path(where) / name).string(), how(remade)));
        return true;
    }

    bool named(const std::vector<std::string>& names, std::string_view name) const {
        return std::ranges::find(names, name) != names.end();
    }

    // Whether `tree.fresh` names the file: by its name at the top, by its path from the folder below it.
    bool named_fresh(const std::string& where, const std::string& name, bool top) const {
        if (tree_.fresh.empty()) return false;
        if (top) return named(tree_.fresh, name);
        return named(tree_.fresh, (fs::path(where) / name).lexically_relative(tree_.folder).generic_string());
    }

    void walk(int folder, const std::string& path, int depth, bool top) {
        const auto names = names_in(folder);
        if (!names) {
            say(Said::Trouble,
                fmt::format("could not list {} ({}): its content was not looked at", path, error_text(errno)));
            return;
        }
        // The folder is closed to others before it is listed, so no name outside the listing can be taken
        // by anyone else: a name for setting aside is looked for among these.
        Taken taken(*names);
        std::vector<NewFile> new_files;
        Targets targets(*names);
        for (const std::string& name : *names) {
            if (top && tree_.at_top && !tree_.at_top(name)) continue;
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (st.st_uid != me_) {
                if (!out_of_use_already(folder, path, name, st))
                    take_out(folder, path, name, st, taken,
                             fmt::format("a {} of {}", kind_of(st.st_mode), describe_user(st.st_uid)), "");
                continue;
            }
            if (S_ISDIR(st.st_mode))
                go_into(folder, name, (fs::path(path) / name).string(), st, depth + 1,
                        top && named(tree_.renewed, name), taken);
            else if (S_ISREG(st.st_mode) && cut_off_copy(folder, path, name, st, targets)) continue;
            else if (!S_ISLNK(st.st_mode)) look_at(folder, path, name, st, taken, top, new_files);
        }
        give_new_files(folder, path, new_files);
    }

    // The names of a listing as the temporary names of copies made for them show them: gathered only once a
    // temporary name is there.
    class Targets {
    public:
        explicit Targets(const std::vector<std::string>& listed) : listed_(listed) {}
        bool contains(std::string_view part) {
            if (!built_) {
                for (const std::string& name : listed_) parts_.insert(temporary_target_part(name));
                built_ = true;
            }
            return parts_.contains(std::string(part));
        }

    private:
        const std::vector<std::string>& listed_;
        std::unordered_set<std::string> parts_;
        bool built_ = false;
    };

    // What a start killed while it gave a file beside it a new one left: that file is whole at its name (the
    // old one or the new), so the copy goes once the process that made it has ended.
    bool cut_off_copy(int folder, const std::string& where, const std::string& name, const struct stat& st,
                      Targets& targets) {
        const auto parts = parse_temporary_name(name);
        if (!parts || parts->pid == ::getpid() || !targets.contains(parts->target_name)) return false;
        using namespace std::chrono;
        const auto written = file_clock::from_sys(system_clock::time_point(
            duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec))));
        if (writer_may_run(parts->pid, written) || ::unlinkat(folder, name.c_str(), 0) != 0) return false;
        say(Said::Removed, fmt::format("removed {}, what a start cut off left of a copy; the file at {} is whole",
                                       (fs::path(where) / name).string(), parts->target_name));
        return true;
    }

    // A file of the user's (or a pipe, a socket, a device): what others could write is not the user's to
    // trust, and a secret others could read or hold under a second name gets a file of its own.
    void look_at(int folder, const std::string& where, const std::string& name, const struct stat& seen, Taken& taken,
                 bool top, std::vector<NewFile>& new_files) {
        const bool secret = top && S_ISREG(seen.st_mode) && named(tree_.secrets, name);
        const bool fresh = S_ISREG(seen.st_mode) && named_fresh(where, name, top);
        if (!worth_a_look(folder, name, seen, secret || fresh || exposed_)) return;
        const std::string path = (fs::path(where) / name).string();
        // not a file: an O_PATH handle, which reads and writes nothing, to ask who else may reach the entry
        UniqueFd fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) {
            say(Said::Trouble, fmt::format("could not look at {} to make it private", path));
            return;
        }
        const auto access = others_access(fd.get());
        // The user's own file that an earlier start set aside is out of use already.
        if ((!access || access->write) && out_of_use_already(folder, where, name, st)) return;
        if (!access) {
            // What cannot be shown to be the user's alone is not trusted as theirs.
            const std::string why =
                fmt::format("who else may write it could not be told ({})", access.error().display());
            if (remade_at(where, name) != Remade::No) take_out(folder, where, name, st, taken, "", why);
            else report_.stuck.push_back({fmt::format("{}: {}", path, why)});
            return;
        }
        if (access->write) {
            // Only the user can tell whether what others could write there is still theirs: what the launcher
            // makes again goes; the rest gets a new file, the same bytes, that nothing held from before reaches,
            // and the user is told to look at it.
            const std::string writers = access->writers.empty() ? "other users" : access->writers;
            if (remade_at(where, name) != Remade::No)
                take_out(folder, where, name, st, taken, "",
                         fmt::format("{} could write it, so its content may not be yours", writers));
            // A key gets new random bytes rather than a copy of what others may have written or read.
            else if (secret && named(tree_.keys, name)) report_.keys.push_back(path);
            else if (S_ISREG(st.st_mode))
                new_files.push_back({name, st, true, secret ? 0600 : st.st_mode & S_IRWXU, top});
            else
                report_.stuck.push_back(
                    {fmt::format("{}: {} could write it, and it is a {}", path, writers, kind_of(st.st_mode))});
            return;
        }
        const bool reached = access->read || st.st_nlink > 1;
        if (exposed_ && reached) *exposed_ = true;
        // A secret others could reach keeps its access list until its new file takes its name: taken off
        // before, and a kill in between, the next start would see nothing to renew.
        if (!secret || !reached) {
            if (fresh) new_files.push_back({name, st, false, st.st_mode & S_IRWXU});
            else keep_to_owner(fd.get(), path);
            return;
        }
        if (named(tree_.keys, name)) report_.keys.push_back(path);
        else give_new_file(where, name, access->read ? "others could read it" : "it had a second name");
    }

    // Whether anyone else could reach the file at all, told by its mode alone where that decides (the walk
    // looks at many thousands of files): the access list's named entries reach no further than the group's
    // bits, which are its mask then, so where the others' bits give everyone as much (0644, 0755) no entry
    // gives anyone more; a file keeps them only in one attribute, looked at by name through the folder's
    // descriptor. A file the walk leaves alone here keeps an access list that gives nobody more than its mode.
    static bool worth_a_look(int folder, const std::string& name, const struct stat& seen, bool read_matters) {
        if (read_matters || (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
        if ((((seen.st_mode & S_IRWXG) >> 3) & ~seen.st_mode & S_IRWXO) == 0) return false;
        const std::string at = fmt::format("/proc/self/fd/{}/{}", folder, name);
        if (::lgetxattr(at.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
        return errno != ENODATA && errno != ENOTSUP;
    }

    // Whoever holds the old file (a descriptor opened before, a hard link) reads nothing written from now
    // on: the name gets a copy of its bytes in a file of the user's alone.
    void give_new_file(const std::string& where, const std::string& name, std::string_view why) {
        const fs::path path = fs::path(where) / name;
        auto copied = copy_file(path, path, 0600, Existing::Replace);
        if (copied) {
            if (shows_mine_alone(AT_FDCWD, path.c_str()))
                say(Said::NewFile, fmt::format("gave {} a new file of yours alone, as {}: what others hold of the old "
                                               "one does not see what is written from now on",
                                               path.string(), why));
            else
                say(Said::NewFile, fmt::format("gave {} a new file, as {}: what others hold of the old one does not "
                                               "see what is written from now on; {}",
                                               path.string(), why, kNoModesKept));
            return;
        }
        // The user's secret is neither hidden nor lost: the start waits until it can be given its new file.
        report_.stuck.push_back({fmt::format("{}: {}, and it could not be given a new file ({})", path.string(), why,
                                             copied.error().display())});
    }

    // Each file that others could write, or that the launcher reads and an older build may have narrowed in
    // place, is copied into a new file of the user's beside it, through the folder's descriptor alone; the
    // copies take their names once they are on the disk (land). The copies waiting hold no more of the disk
    // than the budget: beyond it, and where a copy finds no room, those made so far land first, which frees
    // the files they replace. One that cannot be copied is left as it was.
    void give_new_files(int folder, const std::string& where, const std::vector<NewFile>& files) {
        if (files.empty()) return;
        Landing landing{UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), where, {}};
        for (const NewFile& file : files) {
            if (tree_.in_use && file.open) {
                report_.waiting.push_back((fs::path(where) / file.name).string());
                continue;
            }
            if (file.open && held_by_own_writer(folder, where, file)) continue;
            const std::uint64_t takes = room_taken(file.seen);
            if (waiting_ > 0 && waiting_ + takes > budget_) land_with(folder, landing);
            std::string temporary = temporary_name_beside(fs::path(file.name)).string();
            CopyFailure failure =
                landing.folder ? copy_into(folder, file, temporary) : CopyFailure{errno, CopyStep::Create};
            if (out_of_room(failure.err) && waiting_ > 0) {
                land_with(folder, landing);
                failure = landing.folder ? copy_into(folder, file, temporary) : CopyFailure{errno, CopyStep::Create};
            }
            if (failure.err != 0) {
                failed(folder, where, file, failure);
                continue;
            }
            landing.copies.push_back({file, std::move(temporary)});
            waiting_ += takes;
        }
        if (landing.copies.empty()) return;
        landing_.push_back(std::move(landing));
        if (landing_.size() >= kFoldersLanding) land();
    }

    // A program of the user's own that saves into the file through a descriptor (a game the launcher did not
    // start, say) would lose what it writes from then on to a new file: the file is left as it is, named, and
    // gets its new file at a start after the program closed it.
    bool held_by_own_writer(int folder, const std::string& where, const NewFile& file) {
        UniqueFd fd(sys::open_file_at(folder, file.name.c_str(),
                                      sys::kRead | sys::kNoFollow | sys::kNoWait | sys::kNoWaitAtAll));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_ino != file.seen.st_ino || st.st_dev != file.seen.st_dev)
            return false;
        const auto writer = writers_.of(fd.get(), st);
        if (!writer) return false;
        report_.held.push_back(fmt::format(
            "{} is open for writing in {} (pid {}): it was left as it is; close that program, and the next start "
            "gives it a new file.",
            (fs::path(where) / file.name).string(), writer->name, writer->pid));
        return true;
    }

    // Lands what waits, the copies made so far in the folder being gone through with it; its next copies wait
    // for the next landing.
    void land_with(int folder, Landing& current) {
        if (!current.copies.empty()) {
            landing_.push_back(std::move(current));
            current = Landing{UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), landing_.back().where, {}};
        }
        land();
    }

    // What others could write stops the start until it has its new file; one given a new file only in case an
    // older build left it open (a file system that keeps no modes refuses the copy's mode, say) is told.
    void failed(int folder, const std::string& where, const NewFile& file, const CopyFailure& failure) {
        const std::string path = (fs::path(where) / file.name).string();
        if (!file.open) {
            say(Said::Trouble,
                fmt::format("could not give {} a new file ({}): it is used as it is", path, error_text(failure.err)));
            return;
        }
        auto [why, step] = why_no_copy(folder, where, file, failure);
        report_.stuck.push_back(
            {fmt::format("{}: other users could write it, and it could not be given a new file: {}; it was left as "
                         "it was.",
                         path, why),
             std::move(step)});
    }

    // Why a copy failed, in the player's terms, and the step that works for that cause: making room helps
    // neither a size limit nor a folder the player made read-only.
    std::pair<std::string, std::string> why_no_copy(int folder, const std::string& where, const NewFile& file,
                                                    const CopyFailure& failure) {
        const int err = failure.err;
        const std::uint64_t size = room_taken(file.seen);
        const std::string error = error_text(err);
        if (err == ENOSPC) {
            const std::uint64_t free = free_room(folder).value_or(0);
            if (size >= room_needed_) {
                room_needed_ = size;
                room_free_ = free;
            }
            return {
                fmt::format("its copy needs {} and the disk has {} free ({})", megabytes(size), megabytes(free), error),
                std::string(kNoRoomYet)};
        }
        if (err == EDQUOT)
            return {fmt::format("its copy needs {}, beyond your disk quota ({})", megabytes(size), error),
                    "Make room within your disk quota, or have it raised, then start again."};
        if (err == EFBIG && failure.step == CopyStep::Judge)
            return {fmt::format("it is larger than {}, far beyond any such file the launcher writes, so what it holds "
                                "was not read",
                                megabytes(kReadLimit)),
                    "Move each such file out of the launcher's folders (the launcher then starts with its defaults), "
                    "then start again."};
        if (err == EFBIG) {
            struct rlimit limit {};
            const bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
            return {limited ? fmt::format("its copy of {} is larger than the files the launcher may write ({}, the "
                                          "file size limit; {})",
                                          megabytes(file.seen.st_size), megabytes(limit.rlim_cur), error)
                            : fmt::format("its copy of {} is larger than the files the launcher may write ({})",
                                          megabytes(file.seen.st_size), error),
                    "Raise the limit on the size of files the launcher may write (`ulimit -f unlimited` in the shell "
                    "that starts it), then start again."};
        }
        if (err == EROFS)
            return {fmt::format("{} is on a file system mounted read-only ({})", where, error),
                    "Mount that file system for writing again, then start again."};
        if ((err == EACCES || err == EPERM) && failure.step == CopyStep::Create)
            return {fmt::format("you may not write in {} ({})", where, error),
                    "Make each folder named writable to you again (`chmod u+w` on it), then start again."};
        if ((err == EACCES || err == EPERM) && failure.step == CopyStep::Read)
            return {fmt::format("you may not read it ({})", error),
                    "Make each file named readable to you again (`chmod u+r` on it), then start again."};
        if (err == ESTALE) return {"it changed while it was copied", "Start again."};
        return {error, ""};
    }

    // The copies made so far go to the disk in one sync of the file system, as `cp` and then `sync` would,
    // and only then each takes its name: a kill or a power cut leaves at each name the old file or the whole
    // new one, and beside it at most a temporary, which the next walk removes.
    // The caller hears the names of those that others could write first, once for all of them.
    void land() {
        std::vector<Landing> landing = std::exchange(landing_, {});
        if (landing.empty()) return;
        waiting_ = 0;
        std::vector<std::string> open;
        for (const Landing& in : landing)
            for (const auto& [file, temporary] : in.copies)
                if (file.open) open.push_back((fs::path(in.where) / file.name).string());
        if (!open.empty() && tree_.before_new_files) tree_.before_new_files(open);
        const int unsynced = ::syncfs(landing.front().folder.get()) != 0 ? errno : 0;
        for (const Landing& in : landing)
            for (const auto& [file, temporary] : in.copies) {
                const int folder = in.folder.get();
                const std::string path = (fs::path(in.where) / file.name).string();
                if (unsynced != 0 || ::renameat(folder, temporary.c_str(), folder, file.name.c_str()) != 0) {
                    const int err = unsynced != 0 ? unsynced : errno;
                    ::unlinkat(folder, temporary.c_str(), 0);
                    failed(folder, in.where, file, {err, CopyStep::Land});
                } else if (file.open) {
                    report_.open.push_back({path});
                } else if (shows_mine_alone(folder, file.name.c_str())) {
                    say(Said::NewFile, fmt::format("gave {} a new file of yours alone, as the launcher reads it: "
                                                   "what an older build narrowed in place may still be held by others",
                                                   path));
                } else {
                    say(Said::NewFile, fmt::format("gave {} a new file, as the launcher reads it: what an older build "
                                                   "narrowed in place may still be held by others; {}",
                                                   path, kNoModesKept));
                }
            }
        // What the replaced files held is free again.
        budget_ = landing_budget(landing.front().folder.get());
    }

    // Where the caller gives the content of a file's new file (one at the top that others could write, with
    // `tree_.new_content`), `content` is what it gives, else the bytes as they were read: what was judged is
    // what is written, whatever goes into the old file meanwhile. Returns the errno of what failed, or 0.
    int given_content(int from, const NewFile& file, std::optional<std::string>& content) const {
        if (!file.open || !file.top || !tree_.new_content) return 0;
        std::string bytes;
        std::string buffer(1 << 16, '\0');
        for (;;) {
            const ssize_t n = ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(bytes.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) break;
            if (bytes.size() + static_cast<std::size_t>(n) > kReadLimit) return EFBIG;
            bytes.append(buffer.data(), static_cast<std::size_t>(n));
        }
        auto given = tree_.new_content(file.name, bytes);
        content = given ? std::move(*given) : std::move(bytes);
        return 0;
    }

    static int write_whole(int to, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(to, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) {
                errno = EIO;
                return -1;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    }

    // The file's bytes (its holes kept, through the kernel where it can), or what the caller gives in their
    // place, its times, its owner's bits and no access list, under `temporary` beside it, which is removed
    // again when anything fails. Returns the errno of what failed and where, or an err of 0.
    CopyFailure copy_into(int folder, const NewFile& file, const std::string& temporary) const {
        // The user's file, opened by the folder's descriptor to copy its bytes; only a regular file is read.
        UniqueFd from(sys::open_file_at(folder, file.name.c_str(),
                                        sys::kRead | sys::kNoFollow | sys::kNoWait | sys::kNoWaitAtAll));
        struct stat st {};
        if (!from || ::fstat(from.get(), &st) != 0) return {errno, CopyStep::Read};
        if (st.st_ino != file.seen.st_ino || st.st_dev != file.seen.st_dev || !S_ISREG(st.st_mode))
            return {ESTALE, CopyStep::Read};
        UniqueFd to(sys::open_file_at(folder, temporary.c_str(),
                                      sys::kWrite | sys::kCreate | sys::kExclusive | sys::kNoFollow, 0600));
        if (!to) return {errno, CopyStep::Create};
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        std::optional<std::string> content;
        int err = given_content(from.get(), file, content);
        if (err == EFBIG) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return {err, CopyStep::Judge};
        }
        if (err == 0 && ((content ? write_whole(to.get(), *content) : sys::copy_contents(from.get(), to.get())) != 0 ||
                         ::fchmod(to.get(), file.mode) != 0 || ::futimens(to.get(), times) != 0))
            err = errno;
        // Only its owner's bits, and no access list: one the folder's default entries gave it (where they
        // could not be taken off the folder) goes too.
        if (auto dropped = drop_extended_access(to.get()); err == 0 && !dropped)
            err = dropped.error().detail() != 0 ? dropped.error().detail() : EIO;
        if (err == 0 && ::close(to.release()) != 0) err = errno;
        if (err != 0) ::unlinkat(folder, temporary.c_str(), 0);
        return {err, CopyStep::Write};
    }

    // `taken` is the parent's: a profile that goes whole and cannot be removed is set aside there.
    void go_into(int parent, const std::string& name, const std::string& path, const struct stat& seen, int depth,
                 bool renewed, Taken& taken) {
        if (seen.st_dev != dev_) {
            say(Said::Trouble, fmt::format("did not go into {}: another file system is mounted there", path));
            return;
        }
        // not a file: a folder of the user's, opened to walk it by descriptor, never through a link
        UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev ||
            st.st_uid != me_) {
            say(Said::Trouble, fmt::format("could not open {} to make it private", path));
            return;
        }
        bool exposed = false;
        bool* const outer = exposed_;
        if (renewed) exposed_ = &exposed;
        if (exposed_) {
            const auto access = others_access(fd.get());
            if (!access || access->read) *exposed_ = true;
        }
        if (narrow(fd.get(), st, path)) {
            if (depth > kMaxDepth)
                say(Said::Trouble,
                    fmt::format("did not look into {}: it is more than {} folders deep; it is private now", path,
                                kMaxDepth));
            else walk(fd.get(), path, depth, false);
        }
        exposed_ = outer;
        if (!renewed || !exposed) return;
        fd.reset();
        if (remove_whole(parent, name, 0)) {
            say(Said::Removed,
                fmt::format("removed {}: others could reach what it held; it is made anew when needed", path));
            return;
        }
        take_out(parent, fs::path(path).parent_path().string(), name, st, taken, "",
                 "others could reach what it held, and it could not be removed");
    }

    // A folder of the user's that the walk has closed at every depth, with everything in it.
    bool remove_whole(int parent, const std::string& name, int depth) {
        if (depth > kMaxDepth + 1) return false;
        {
            // not a file: a folder of the user's, opened to empty it, never through a link
            UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) return false;
            const auto names = names_in(fd.get());
            if (!names) return false;
            for (const std::string& inside : *names) {
                struct stat st {};
                if (::fstatat(fd.get(), inside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
                if (S_ISDIR(st.st_mode)
                        ? !(st.st_uid == me_ && st.st_dev == dev_ && remove_whole(fd.get(), inside, depth + 1))
                        : ::unlinkat(fd.get(), inside.c_str(), 0) != 0)
                    return false;
            }
        }
        return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
    }

    // Out of use without fail: removed where the launcher makes it again, else set aside under a name the
    // listing does not hold, else removed if it is another user's; what stays in use is stuck, and the start
    // goes no further. `what` describes another user's entry, `why` says why one of the user's own goes.
    void take_out(int folder, const std::string& where, const std::string& name, const struct stat& st, Taken& taken,
                  const std::string& what, const std::string& why) {
        const std::string path = (fs::path(where) / name).string();
        const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
        const std::string about = why.empty() ? fmt::format(", {}", what) : fmt::format(": {}", why);
        // A folder of theirs goes only when empty: what is inside is theirs, not ours to look at.
        if (const Remade remade = remade_at(where, name);
            remade != Remade::No && ::unlinkat(folder, name.c_str(), flags) == 0) {
            say(Said::Removed, fmt::format("removed {}{}; {}", path, about, how(remade)));
            return;
        }
        if (auto aside = set_aside(folder, name, taken)) {
            say(Said::SetAside, why.empty() ? fmt::format("set aside {}, {}, as {}", path, what, *aside)
                                            : fmt::format("set aside {} as {}: {}", path, *aside, why));
            return;
        }
        const int err = errno;
        if (st.st_uid != me_ && ::unlinkat(folder, name.c_str(), flags) == 0) {
            say(Said::Removed,
                fmt::format("removed {}{}, as it could not be set aside ({})", path, about, error_text(err)));
            return;
        }
        report_.stuck.push_back({fmt::format("{}{} (setting it aside: {})", path, about, error_text(err))});
    }

    // Renames to a free "{name}.set-aside-{n}"; errno tells why on none. Nobody else can add a name to the
    // closed folder, so one that is not taken is free; only another start of the user's own could take it
    // meanwhile, which the rename never replaces.
    static std::optional<std::string> set_aside(int folder, const std::string& name, Taken& taken) {
        for (unsigned n = 1, refused = 0;; ++n) {
            const std::string mark = fmt::format("{}{}", kAsideMark, n);
            const std::size_t room = NAME_MAX - mark.size();
            const std::string aside = (name.size() > room ? name.substr(0, room) : name) + mark;
            if (taken.contains(aside)) continue;
            taken.insert(aside);
            if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
            if (errno == EEXIST) {
                if (++refused > kTakenMeanwhile) return std::nullopt;
                continue;
            }
            if (errno != EINVAL) return std::nullopt;
            // A file system without RENAME_NOREPLACE: the folder is the user's alone, so a look then a
            // rename cannot be raced by anyone else.
            struct stat st {};
            if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
            if (errno != ENOENT) return std::nullopt;
            if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0) return aside;
            return std::nullopt;
        }
    }

    const PrivateTree& tree_;
    uid_t me_;
    dev_t dev_ = 0;
    // While inside a folder that goes whole once others could reach into it: whether they could.
    bool* exposed_ = nullptr;
    std::array<std::size_t, 4> said_{};
    std::vector<Landing> landing_;
    // The room the copies waiting to land take, and the most they may.
    std::uint64_t waiting_ = 0;
    std::uint64_t budget_ = 0;
    // The largest copy that found no room, and what was free then.
    std::uint64_t room_needed_ = 0;
    std::uint64_t room_free_ = 0;
    PrivateTreeReport report_;
    detail::OwnWriters writers_{::geteuid()};
};

}  // namespace

PrivateTreeReport make_tree_private(const PrivateTree& tree) { return Sweep(tree, ::geteuid()).run(); }

}  // namespace mv::platform
