#include "mv/common/file.hpp"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/common/sys_io.hpp"

namespace mv {

namespace {

constexpr std::string_view kNotRegularFile = "not a regular file";

std::unexpected<Error> last_os_error() { return std::unexpected(os_error(errno)); }

// Whether an open that neither follows nor waits failed because the name holds something other than a
// regular file: ELOOP for a symbolic link, ENXIO for a named pipe with no reader or a device with nothing
// behind it.
bool refused_as_not_regular([[maybe_unused]] const fs::path& path, int err, bool no_follow) {
    if (err == ENXIO) return true;
    if (err != ELOOP || !no_follow) return false;
#ifdef _WIN32
    return true;  // set only by the open's own look at the last name
#else
    // ELOOP also answers a loop of links earlier in the path, which no file at the name would mend.
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
#endif
}

// The type of what was opened is known only once it is open: a pipe's or a device's open no longer waits,
// but nothing may be read from or written to it.
Result<File> regular_only(File file) {
    sys::FileInfo info;
    if (sys::file_info(file.fd(), info) != 0) return last_os_error();
    if (info.directory) return std::unexpected(os_error(EISDIR));
    if (!info.regular) return fail(std::string(kNotRegularFile));
    return file;
}

Result<File> open_regular(const fs::path& path, unsigned flags, unsigned mode) {
    const bool no_follow = (flags & sys::kNoFollow) != 0;
    File file(sys::open_file(path, flags | sys::kNoWait, mode));
    if (!file) {
        const int err = errno;
        if (refused_as_not_regular(path, err, no_follow)) return fail(std::string(kNotRegularFile));
        return std::unexpected(os_error(err));
    }
    return regular_only(std::move(file));
}

Result<File> create_exclusive(const fs::path& path, unsigned mode) {
    // Exclusive creation makes a new regular file or fails: nothing at the name is opened, so there is no
    // pipe's open to wait for.
    File file(sys::open_file(path, sys::kWrite | sys::kCreate | sys::kExclusive | sys::kNoFollow, mode));
    if (!file) return last_os_error();
    return file;
}

// The whole copy takes the target's name in one step, so that a reader, or a process started after this
// one was killed, sees no part of it there.
Status move_into_place(const fs::path& temporary, const fs::path& to, Existing existing) {
    if (existing == Existing::Keep) {
        if (sys::rename_no_replace(temporary, to) != 0) return last_os_error();
        return {};
    }
#ifdef _WIN32
    // Windows renames no file over a read-only file, a link to a folder or a junction: what stands there is
    // a leftover and goes first (a folder stays and is an error, as a rename over it is on Linux).
    TRY(remove_leftover(to));
#endif
    if (sys::rename_replace(temporary, to) != 0) return last_os_error();
    return {};
}

#ifndef _WIN32
// The folder that holds `path` (opened now, or still open from the call before) and the last name in it.
// Where the folder cannot be opened, the whole name, from the current folder: what is done with it then
// fails, or not, as it would have.
std::pair<int, const char*> in_folder(int& held, fs::path::string_type& held_path, const char* path) {
    const std::string_view name(path);
    const auto slash = name.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {AT_FDCWD, path};
    const std::string_view folder = name.substr(0, slash);
    if (held < 0 || folder != held_path) {
        if (held >= 0) sys::close(held);
        held_path.assign(folder);
        held = sys::open_folder(held_path);
        if (held < 0) return {AT_FDCWD, path};
    }
    return {held, path + slash + 1};
}
#endif

}  // namespace

File::~File() {
    if (fd_ >= 0) sys::close(fd_);
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) sys::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<std::size_t> File::read_some(char* buffer, std::size_t size) {
    const auto n = sys::read(fd_, buffer, size);
    if (n < 0) return last_os_error();
    return static_cast<std::size_t>(n);
}

Result<std::string> File::read_up_to(std::size_t limit) {
    std::string out(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const std::size_t n = TRY(read_some(out.data() + got, limit - got));
        if (n == 0) break;
        got += n;
    }
    out.resize(got);
    return out;
}

Status File::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = sys::write(fd_, bytes.data(), bytes.size());
        if (n < 0) return last_os_error();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status File::resize(std::uint64_t length) {
    if (sys::resize_and_seek_end(fd_, length) != 0) return last_os_error();
    return {};
}

Status File::sync() {
    if (sys::sync(fd_) != 0) return last_os_error();
    return {};
}

Status File::set_mode(unsigned mode) {
    if (sys::set_mode(fd_, mode) != 0) return last_os_error();
    return {};
}

Status File::lock() {
    if (sys::lock_exclusive(fd_) != 0) return last_os_error();
    return {};
}

Result<std::uint64_t> File::link_count() const {
    sys::FileInfo info;
    if (sys::file_info(fd_, info) != 0) return last_os_error();
    return info.links;
}

Result<bool> File::is_mine() const {
    sys::FileInfo info;
    if (sys::file_info(fd_, info) != 0) return last_os_error();
    return info.mine;
}

Status File::close() {
    if (fd_ < 0) return {};
    if (sys::close(std::exchange(fd_, -1)) != 0) return last_os_error();
    return {};
}

Result<File> open_for_reading(const fs::path& path, Links links) {
    return open_regular(path, sys::kRead | (links == Links::Refuse ? sys::kNoFollow : 0u), 0);
}

Result<File> open_in_place(const fs::path& path, Access access, unsigned mode) {
    unsigned flags = sys::kCreate | sys::kNoFollow;
    switch (access) {
        case Access::Write: flags |= sys::kWrite; break;
        case Access::ReadWrite: flags |= sys::kRead | sys::kWrite; break;
        case Access::Append: flags |= sys::kWrite | sys::kAppend; break;
    }
    return open_regular(path, flags, mode);
}

Status remove_leftover(const fs::path& path) {
#ifndef _WIN32
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    if (type == fs::file_type::not_found) return {};
    if (type == fs::file_type::directory) return std::unexpected(os_error(EISDIR));
#endif
    // Windows' library looks through links (one to a folder looks like a folder, a dangling one like nothing
    // at all): there the removal itself tells a folder from a link.
    if (sys::remove_file(path) != 0 && errno != ENOENT) return last_os_error();
    return {};
}

Result<File> create_fresh(const fs::path& path, unsigned mode) {
    TRY(remove_leftover(path));
    // Exclusive: something planted between the removal and the open fails the open instead of being used.
    return create_exclusive(path, mode);
}

Status copy_file(const fs::path& from, const fs::path& to, unsigned mode, Existing existing) {
    File source = TRY(open_for_reading(from));
    const fs::path temporary = temporary_name_beside(to);
    File copy = TRY(create_fresh(temporary, mode));
    auto copied = [&]() -> Status {
        if (sys::copy_contents(source.fd(), copy.fd()) != 0) return last_os_error();
        TRY(copy.sync());
        // The mask narrowed the mode at the creation; the copy is to have exactly the one asked for.
        TRY(copy.set_mode(mode));
        TRY(copy.close());
        return move_into_place(temporary, to, existing);
    }();
    // The temporary name is this copy's own: removing it takes nothing of anyone else's.
    if (!copied) sys::remove_file(temporary);
    return copied;
}

CopyBatch::CopyBatch(fs::path folder) : folder_(std::move(folder)) {}

CopyBatch::~CopyBatch() {
    for (const auto& copy : pending_) sys::remove_file(copy.at(copy.temporary));
    for (const int held : {sources_.fd, targets_.fd})
        if (held >= 0) sys::close(held);
}

Status CopyBatch::add(const fs::path& from, const fs::path& to) {
    // Thousands of these make the first start: every call the system is spared counts. The open neither
    // follows a link nor waits for a pipe's other end, and keeps not waiting: only a regular file is read.
    constexpr unsigned kSourceFlags = sys::kRead | sys::kNoFollow | sys::kNoWait | sys::kNoWaitAtAll;
#ifdef _WIN32
    File source(sys::open_file(from, kSourceFlags));
#else
    const auto [source_folder, source_last] = in_folder(sources_.fd, sources_.path, from.c_str());
    File source(sys::open_file_at(source_folder, source_last, kSourceFlags));
#endif
    if (!source) {
        const int err = errno;
        if (refused_as_not_regular(from, err, true))
            return std::unexpected(Error(std::string(kNotRegularFile)).with_code(kNotRegular));
        return std::unexpected(os_error(err));
    }
    // Looked at on the open file, once, so that nothing put at the name after a look is what gets copied.
    sys::FileInfo info;
    if (sys::file_info(source.fd(), info) != 0) return last_os_error();
    if (info.directory) return std::unexpected(os_error(EISDIR));
    if (!info.regular) return std::unexpected(Error(std::string(kNotRegularFile)).with_code(kNotRegular));
    if (!info.mine) return std::unexpected(Error("it is another user's file").with_code(kNotMine));
    // What others could write may hold their content rather than the player's. Where the mode lets nobody
    // but the owner write, nothing else can (an access list's entries pass through the group bits, its
    // mask), so the list is read only for a mode that lets someone. Windows has only the list.
    bool others_may = true;
#ifndef _WIN32
    others_may = (info.mode & 022u) != 0;
#endif
    if (others_may && TRY(others_access(source.fd(), Reach::Write)).write)
        return std::unexpected(
            Error("others could write it, so its content may not be yours").with_code(kOthersCouldWrite));
    const unsigned mode = info.mode & 0777u;
    const fs::path temporary = temporary_name_beside(to);
    // The name is new to this process: only a leftover of an earlier one with the same id is ever there.
    constexpr unsigned kCopyFlags = sys::kWrite | sys::kCreate | sys::kExclusive | sys::kNoFollow;
#ifdef _WIN32
    File copy(sys::open_file(temporary, kCopyFlags, mode));
#else
    const auto [copy_folder, copy_name] = in_folder(targets_.fd, targets_.path, temporary.c_str());
    File copy(sys::open_file_at(copy_folder, copy_name, kCopyFlags, mode));
#endif
    if (!copy) {
        if (errno != EEXIST) return last_os_error();
        copy = TRY(create_fresh(temporary, mode));
    }
    auto written = [&]() -> Status {
        if (sys::copy_contents(source.fd(), copy.fd(), &info) != 0) return last_os_error();
#ifdef _WIN32
        // No user may flush a whole volume there: each copy goes to the disk by itself.
        TRY(copy.sync());
#endif
        TRY(copy.set_mode(mode));
        return copy.close();
    }();
    if (!written) {
        sys::remove_file(temporary);
        return written;
    }
    Pending& added = pending_.emplace_back();
    const auto& source_name = from.native();
    const auto& target_name = to.native();
    const auto& temporary_name = temporary.native();
    added.names.reserve(source_name.size() + target_name.size() + temporary_name.size() + 3);
    added.names.append(source_name).push_back('\0');
    added.target = static_cast<std::uint32_t>(added.names.size());
    added.names.append(target_name).push_back('\0');
    added.temporary = static_cast<std::uint32_t>(added.names.size());
    added.names.append(temporary_name);
    return {};
}

CopyBatch::Landing CopyBatch::land() {
    std::vector<Pending> pending = std::exchange(pending_, {});
    Landing landing;
    const auto failed = [&landing](const Pending& copy, Error error) {
        landing.failed.push_back({copy.at(0), copy.at(copy.target), std::move(error)});
    };
    // Every copy is on the disk before any takes its name: after a power cut a name holds a whole copy
    // or nothing of this batch.
    if (!pending.empty() && sys::sync_file_system(folder_) != 0) {
        const Error error = os_error(errno);
        for (const auto& copy : pending) {
            sys::remove_file(copy.at(copy.temporary));
            failed(copy, error);
        }
        return landing;
    }
    landing.landed.reserve(pending.size());
    for (const auto& copy : pending) {
#ifdef _WIN32
        const int renamed = sys::rename_no_replace(copy.at(copy.temporary), copy.at(copy.target));
#else
        // The temporary is beside its target: one folder for both names, as the target's name spells it.
        const auto [folder, temporary] = in_folder(targets_.fd, targets_.path, copy.at(copy.temporary));
        const std::string_view target(copy.at(copy.target));
        const auto slash = target.rfind('/');
        const int renamed = folder != AT_FDCWD && slash != target.npos && target.substr(0, slash) == targets_.path
                                ? sys::rename_no_replace_at(folder, temporary, folder, target.data() + slash + 1)
                                : sys::rename_no_replace_at(AT_FDCWD, copy.at(copy.temporary), AT_FDCWD, target.data());
#endif
        if (renamed == 0) {
            landing.landed.emplace_back(copy.at(copy.target));
            continue;
        }
        const int err = errno;
        sys::remove_file(copy.at(copy.temporary));
        // Whatever took the name meanwhile stays; the copy is then not needed.
        if (err != EEXIST) failed(copy, os_error(err));
    }
    if (!landing.landed.empty() && sys::sync_file_system(folder_) != 0) landing.unsynced = os_error(errno);
    return landing;
}

}  // namespace mv
