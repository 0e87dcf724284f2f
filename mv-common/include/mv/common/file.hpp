#pragma once
// The one way the launcher opens a file in its folders. Others can reach those folders and plant things at
// the names the launcher uses: a symbolic link that would carry a write outside, a named pipe or a device
// whose open or read would wait for ever. Every open here works only on a regular file, never waits for a
// pipe's or a device's other end, and never writes through a link at the last name; anything else at the
// name is "not a regular file" at once (a folder: "Is a directory").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"

namespace mv {

namespace fs = std::filesystem;

// An open regular file; closed when it goes out of scope.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    ~File();
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

    // Up to `size` bytes from the current position; 0 only at the end of the file.
    Result<std::size_t> read_some(char* buffer, std::size_t size);
    // From the current position to the end of the file, or `limit` bytes when it holds more.
    Result<std::string> read_up_to(std::size_t limit);
    Status write_all(std::string_view bytes);
    // Cuts or extends the file to `length` bytes and puts the position at its end.
    Status resize(std::uint64_t length);
    Status sync();
    // The permission bits exactly, whatever the process's mask or an earlier file allowed (Linux).
    Status set_mode(unsigned mode);
    // Waits for an exclusive lock on the whole file, held until it is closed.
    Status lock();
    // The number of names the file has: more than one when a hard link shares it.
    Result<std::uint64_t> link_count() const;
    // Whether the file belongs to this user (always on Windows, where its access list decides).
    Result<bool> is_mine() const;
    // Closes now and reports what the close says (a delayed write error shows up here).
    Status close();

private:
    int fd_ = -1;
};

// Whether a symbolic link at the last name counts as the file it points to.
enum class Links { Follow, Refuse };

// A regular file for reading. Reading through a link writes nothing anywhere, so links are followed unless
// the caller refuses them.
Result<File> open_for_reading(const fs::path& path, Links links = Links::Follow);

enum class Access { Write, ReadWrite, Append };

// A name that holds data written in place (a log, a cache, a partial download, an identity): opened without
// following a link at it and without cutting it; created with `mode` when missing.
Result<File> open_in_place(const fs::path& path, Access access, unsigned mode = 0644);

// One of the launcher's own temporary names: whatever stands there is a leftover of the launcher's, never
// the player's, and is removed without following it (a folder stays and is an error); the file is then
// created anew, exclusively, with `mode`. A hard link that stood there is thereby cut loose too.
Result<File> create_fresh(const fs::path& path, unsigned mode = 0644);

// Removes whatever but a folder stands at `path`, a link itself rather than its target; nothing there is
// no error.
Status remove_leftover(const fs::path& path);

// What a copy does with something already at its target.
enum class Existing { Replace, Keep };

// Copies the regular file `from` to `to` with exactly `mode`, whatever the process's mask. The copy is
// written and flushed under a temporary name of the launcher's beside `to` (see temporary_name_beside),
// and only then takes the name `to`: nothing but that temporary name is ever partly written. With Replace,
// it is renamed over what stands at `to` (a folder there fails the copy); with Keep, anything there, a
// dangling link too, fails the copy with "File exists" and is left as it is. A copy that fails removes its
// temporary; one killed part-way leaves it, for a later start to remove once this process has ended.
// The copy keeps the holes of a sparse file (Linux).
Status copy_file(const fs::path& from, const fs::path& to, unsigned mode, Existing existing);

// Many copies into the folders below one folder that land together, for the price of two syncs of the
// file system rather than one flush per file: each copy is written under its temporary name beside its
// target, then land() syncs once, gives each copy its name and syncs again. A start killed anywhere, or a
// power cut, leaves at a target's name a whole copy or nothing, beside temporaries that a later start
// removes (see copy_file).
class CopyBatch {
public:
    // `folder` is on the file system that the copies go to.
    explicit CopyBatch(fs::path folder);
    // Removes the temporaries of copies that were never landed.
    ~CopyBatch();
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Writes `from` under a temporary name beside `to`, with the permission bits 0777 of `from` alone
    // (never set-uid, set-gid or sticky). Only a regular file of this user's that no one else could write
    // is copied, as the opened file shows; a link at `from` is not followed. A second name of the file's
    // does not matter: the copy is a new file with one name. Anything else is an error with one of the
    // codes below, and nothing is written; an error without a code is one of the system's (no room, an
    // I/O error), which an error's detail gives as the errno.
    Status add(const fs::path& from, const fs::path& to);

    // The codes of add()'s refusals: what the file is, not what befell the copy.
    static constexpr std::string_view kNotRegular = "NOT_REGULAR";
    static constexpr std::string_view kNotMine = "NOT_MINE";
    static constexpr std::string_view kOthersCouldWrite = "OTHERS_COULD_WRITE";

    struct Failed {
        fs::path source;
        fs::path target;
        Error error;
    };
    struct Landing {
        // The targets that took their copy, in the order they were added.
        std::vector<fs::path> landed;
        // The copies that could not take their name, or were not on the disk before the renames (every
        // copy then: nothing landed).
        std::vector<Failed> failed;
        // Set when the file system could not be synced after the renames: what landed may not be on the
        // disk yet.
        std::optional<Error> unsynced;
    };

    // Gives each copy added since the last call its name, never over anything there: a target that
    // appeared meanwhile keeps its own file and that copy's temporary goes (neither landed nor failed).
    // The file system is synced before the renames and after them; a copy that does not land leaves no
    // temporary.
    Landing land();

private:
    // A copy waiting for its name. A batch holds thousands: the source's, the target's and the temporary's
    // names share one string, each ended by a null so that the system takes it as it stands.
    struct Pending {
        fs::path::string_type names;
        std::uint32_t target = 0;     // where the target's name starts
        std::uint32_t temporary = 0;  // and the temporary's
        const fs::path::value_type* at(std::uint32_t start) const { return names.c_str() + start; }
    };
    // A folder kept open while the names given one after another are in it, so that the system walks its
    // path once rather than once per name (Linux; -1: none).
    struct HeldFolder {
        fs::path::string_type path;
        int fd = -1;
    };
    fs::path folder_;
    std::vector<Pending> pending_;
    HeldFolder sources_, targets_;
};

}  // namespace mv
