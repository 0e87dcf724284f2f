#include "mv/common/file.hpp"

#include <cerrno>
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
    for (const auto& copy : pending_) sys::remove_file(copy.temporary);
}

Status CopyBatch::add(const fs::path& from, const fs::path& to) {
    auto opened = open_for_reading(from, Links::Refuse);
    if (!opened && opened.error().text() == kNotRegularFile)
        return std::unexpected(std::move(opened).error().with_code(kNotRegular));
    File source = TRY(std::move(opened));
    // Looked at on the open file, so that nothing put at the name after a look is what gets copied.
    sys::FileInfo info;
    if (sys::file_info(source.fd(), info) != 0) return last_os_error();
    if (!info.mine) return std::unexpected(Error("it is another user's file").with_code(kNotMine));
    // What others could write may hold their content rather than the player's.
    if (TRY(others_access(source.fd(), Reach::Write)).write)
        return std::unexpected(
            Error("others could write it, so its content may not be yours").with_code(kOthersCouldWrite));
    const unsigned mode = info.mode & 0777u;
    const fs::path temporary = temporary_name_beside(to);
    // The name is new to this process: only a leftover of an earlier one with the same id is ever there.
    File copy(sys::open_file(temporary, sys::kWrite | sys::kCreate | sys::kExclusive | sys::kNoFollow, mode));
    if (!copy) {
        if (errno != EEXIST) return last_os_error();
        copy = TRY(create_fresh(temporary, mode));
    }
    auto written = [&]() -> Status {
        if (sys::copy_contents(source.fd(), copy.fd()) != 0) return last_os_error();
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
    pending_.push_back({from, temporary, to});
    return {};
}

CopyBatch::Landing CopyBatch::land() {
    std::vector<Pending> pending = std::exchange(pending_, {});
    Landing landing;
    // Every copy is on the disk before any takes its name: after a power cut a name holds a whole copy
    // or nothing of this batch.
    if (!pending.empty() && sys::sync_file_system(folder_) != 0) {
        const Error error = os_error(errno);
        for (const auto& copy : pending) {
            sys::remove_file(copy.temporary);
            landing.failed.push_back({copy.source, copy.target, error});
        }
        return landing;
    }
    for (const auto& copy : pending) {
        if (sys::rename_no_replace(copy.temporary, copy.target) == 0) {
            landing.landed.push_back(copy.target);
            continue;
        }
        const int err = errno;
        sys::remove_file(copy.temporary);
        // Whatever took the name meanwhile stays; the copy is then not needed.
        if (err != EEXIST) landing.failed.push_back({copy.source, copy.target, os_error(err)});
    }
    if (!landing.landed.empty() && sys::sync_file_system(folder_) != 0) landing.unsynced = os_error(errno);
    return landing;
}

}  // namespace mv
