#include "mv/platform/game_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "sys_error.hpp"
#include "unique_fd.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/platform/single_instance.hpp"

namespace mv::platform {

namespace {

using detail::sys_error;
using detail::UniqueFd;

// A start goes through the game folder in seconds, giving new files to a large world in a minute or so.
constexpr auto kStartsWait = std::chrono::minutes(3);
constexpr auto kLookAgain = std::chrono::milliseconds(50);

// The lock of the game folder open at `folder`, opened for reading: the file of it in the runtime folder where
// that is the user's alone, else the folder itself. errno tells why on none.
File open_lock(int folder, const std::optional<std::string>& runtime) {
    struct stat game {};
    if (::fstat(folder, &game) != 0) return File();
    if (const auto own = private_runtime_folder(runtime ? runtime->c_str() : nullptr)) {
        // not a file: the runtime folder, looked at again once held, as the single-instance lock does
        UniqueFd dir(::open(own->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!dir || ::fstat(dir.get(), &st) != 0) return File();
        if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
            errno = EPERM;
            return File();
        }
        const std::string name = fmt::format("marvolt-game-{}-{}.lock", game.st_dev, game.st_ino);
        return File(sys::open_file_at(dir.get(), name.c_str(), sys::kRead | sys::kCreate | sys::kNoFollow, 0600));
    }
    // not a file: the game folder, opened anew for reading as a lock cannot be taken on a bare handle
    return File(::open(fmt::format("/proc/self/fd/{}", folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

Result<File> hold_while_game_runs(const std::filesystem::path& game_folder,
                                  const std::optional<std::string>& runtime_folder) {
    // not a file: the game folder, whose identity names its lock
    UniqueFd folder(::open(game_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT) return File();
        return std::unexpected(sys_error(errno).context("opening the game folder {}", game_folder.string()));
    }
    File lock = open_lock(folder.get(), runtime_folder);
    if (!lock) return std::unexpected(sys_error(errno).context("opening the lock of {}", game_folder.string()));
    const auto until = std::chrono::steady_clock::now() + kStartsWait;
    while (::flock(lock.fd(), LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return std::unexpected(sys_error(errno).context("locking {}", game_folder.string()));
        if (std::chrono::steady_clock::now() > until)
            return fail(
                "a start of the launcher has been going through the game folder {} for minutes; start the "
                "game again once it is done",
                game_folder.string());
        std::this_thread::sleep_for(kLookAgain);
    }
    return lock;
}

std::optional<File> lock_out_games(int game_folder, const std::optional<std::string>& runtime_folder) {
    File lock = open_lock(game_folder, runtime_folder);
    if (!lock) return File();
    while (::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return errno == EWOULDBLOCK ? std::nullopt : std::optional(File());
    return lock;
}

}  // namespace mv::platform
