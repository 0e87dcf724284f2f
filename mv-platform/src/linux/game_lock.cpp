#include "mv/platform/game_lock.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "lock_holders.hpp"
#include "sys_error.hpp"
#include "unique_fd.hpp"
#include "mv/common/sys_io.hpp"

namespace mv::platform {

namespace {

using detail::FileLockHolder;
using detail::sys_error;
using detail::UniqueFd;

// A start goes through the game's files in seconds, giving new files to a large world in a minute or so.
constexpr auto kStartsWait = std::chrono::minutes(3);
constexpr auto kLookAgain = std::chrono::milliseconds(200);
// Each round either takes the lock, finds who holds it, or finds the file at the name changed by another start
// of the user's meanwhile: a few rounds always settle it.
constexpr int kRounds = 16;

const std::string kName(kGameLockName);

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

std::optional<Identity> at_name(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identity_of(st);
}

// The lock taken, or the user's processes that hold it otherwise. An empty file without holders: no lock
// can be had here (a folder the user cannot write).
struct Taken {
    File lock;
    std::vector<FileLockHolder> holders;
};

bool cannot_write_here(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Puts a new file, holding the lock `how` already, at the lock's name in place of `old` (what the caller found
// there, of any kind). Nothing where another start of the user's changed the name meanwhile, or where a process
// of the user's turns out to hold `old` after all: the caller looks again.
Result<std::optional<File>> replace(int folder, int how, Identity old) {
    const std::string fresh = fmt::format("{}.new-{}", kName, ::getpid());
    (void)::unlinkat(folder, fresh.c_str(), 0);  // a start killed in the middle of this, with this pid
    File made(sys::open_file_at(
        folder, fresh.c_str(),
        sys::kRead | sys::kCreate | sys::kExclusive | sys::kNoFollow | sys::kNoWait | sys::kNoWaitAtAll, 0600));
    if (!made) return std::unexpected(sys_error(errno));
    // Nobody else can have opened a file made a moment ago in a folder of the user's alone.
    if (::flock(made.fd(), how | LOCK_NB) != 0) {
        const int err = errno;
        (void)::unlinkat(folder, fresh.c_str(), 0);
        return std::unexpected(sys_error(err));
    }
    if (::renameat2(folder, fresh.c_str(), folder, kName.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        int moved = -1;
        // Gone meanwhile: the name is free; a file system without the exchange: a plain rename.
        if (err == ENOENT) moved = ::renameat2(folder, fresh.c_str(), folder, kName.c_str(), RENAME_NOREPLACE);
        else if (err == EINVAL) moved = ::renameat(folder, fresh.c_str(), folder, kName.c_str());
        if (moved == 0) return std::optional<File>(std::move(made));
        const int why = err == ENOENT || err == EINVAL ? errno : err;
        (void)::unlinkat(folder, fresh.c_str(), 0);
        if (why == EEXIST) return std::optional<File>();
        return std::unexpected(sys_error(why));
    }
    // What came back is what the caller found, unless another start replaced it in between; and a start of the
    // user's that opened and locked it just before may hold it after all: then it stays as it was.
    const auto back = at_name(folder, fresh);
    if (back != old || !detail::file_lock_holders(old.dev, old.ino).empty()) {
        (void)::renameat2(folder, fresh.c_str(), folder, kName.c_str(), RENAME_EXCHANGE);
        (void)::unlinkat(folder, fresh.c_str(), 0);
        return std::optional<File>();
    }
    // Out of use now: what another user holds of it reaches nothing anyone looks at.
    if (::unlinkat(folder, fresh.c_str(), 0) != 0 && errno == EISDIR)
        (void)::unlinkat(folder, fresh.c_str(), AT_REMOVEDIR);
    return std::optional<File>(std::move(made));
}

Result<Taken> take(int folder, int how) {
    for (int round = 0; round < kRounds; ++round) {
        struct stat st {};
        if (::fstatat(folder, kName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            // A link, a pipe, a folder: never the lock, never opened, never waited on.
            auto fresh = replace(folder, how, identity_of(st));
            if (!fresh) return std::unexpected(fresh.error());
            if (*fresh) return Taken{std::move(**fresh), {}};
            continue;
        }
        File file(sys::open_file_at(folder, kName.c_str(),
                                    sys::kRead | sys::kCreate | sys::kNoFollow | sys::kNoWait | sys::kNoWaitAtAll,
                                    0600));
        if (!file) {
            const int err = errno;
            if (cannot_write_here(err)) return Taken{};
            if (err == ELOOP || err == ENXIO || err == EISDIR || err == EEXIST || err == ENOENT) continue;
            return std::unexpected(sys_error(err));
        }
        if (::fstat(file.fd(), &st) != 0) return std::unexpected(sys_error(errno));
        if (!S_ISREG(st.st_mode)) continue;
        const Identity opened = identity_of(st);
        // A second name, or a mode that let others open it: a descriptor of someone else's may be about.
        const bool suspect = st.st_uid != ::geteuid() || st.st_nlink != 1 || (st.st_mode & 077) != 0;
        if (::flock(file.fd(), how | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return std::unexpected(sys_error(errno));
            auto holders = detail::file_lock_holders(opened.dev, opened.ino, file.fd());
            if (!holders.empty()) return Taken{File(), std::move(holders)};
            // Held, and by no process of the user's: never waited on.
            file = File();
            auto fresh = replace(folder, how, opened);
            if (!fresh) return std::unexpected(fresh.error());
            if (*fresh) return Taken{std::move(**fresh), {}};
            continue;
        }
        if (suspect && detail::file_lock_holders(opened.dev, opened.ino, file.fd()).empty()) {
            file = File();
            auto fresh = replace(folder, how, opened);
            if (!fresh) return std::unexpected(fresh.error());
            if (*fresh) return Taken{std::move(**fresh), {}};
            continue;
        }
        // Held on the file that still has the name, not one another start has just replaced.
        if (at_name(folder, kName) == opened) return Taken{std::move(file), {}};
    }
    return fail("{} kept changing while the launcher looked at it", kName);
}

std::string named(const std::vector<FileLockHolder>& holders) {
    std::string text;
    for (const auto& holder : holders) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{} (process {})", holder.name, holder.pid);
    }
    return text;
}

}  // namespace

Result<File> hold_while_game_runs(const std::filesystem::path& data_folder) {
    UniqueFd folder(sys::open_folder(data_folder));
    if (!folder) {
        if (errno == ENOENT) return File();
        return std::unexpected(sys_error(errno).context("opening the data folder {}", data_folder.string()));
    }
    const auto until = std::chrono::steady_clock::now() + kStartsWait;
    for (;;) {
        auto taken = take(folder.get(), LOCK_SH);
        if (!taken)
            return std::unexpected(
                std::move(taken.error()).context("locking {}", (data_folder / kGameLockName).string()));
        if (taken->holders.empty()) return std::move(taken->lock);
        // Only a start of the user's own holds it alone: it goes through the game's files.
        if (std::chrono::steady_clock::now() > until)
            return fail(
                "a start of the launcher, {}, has been going through the game's files for minutes; start the game "
                "again once it is done",
                named(taken->holders));
        std::this_thread::sleep_for(kLookAgain);
    }
}

std::expected<File, GameRuns> lock_out_games(int data_folder) {
    auto taken = take(data_folder, LOCK_EX);
    if (!taken) return File();
    if (taken->holders.empty()) return std::move(taken->lock);
    // The game runs below the launcher that took the lock for it for as long as both run (`play` waits for it,
    // the window outlives it); what holds the lock outside that was left behind.
    const bool game_runs = std::ranges::any_of(
        taken->holders, [](const FileLockHolder& holder) { return detail::runs_below(holder.pid, holder.taker); });
    GameRuns runs;
    if (!game_runs)
        for (const auto& holder : taken->holders) runs.left_behind.push_back({holder.pid, holder.name});
    return std::unexpected(std::move(runs));
}

}  // namespace mv::platform
