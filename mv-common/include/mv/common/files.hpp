#pragma once
// File helpers: whole reads with a size limit, and writes that never leave a half-written target.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"

namespace mv {

namespace fs = std::filesystem;

// An errno or std::error_code as the launcher's error ("No such file or directory (os error 2)"); an errno
// is also the error's detail, for a caller that tells the system's reasons apart.
Error os_error(int errno_value);
Error os_error(const std::error_code& ec);

// Reads a whole file; a file longer than `limit` bytes is an error, so a hostile size never allocates.
// Only a regular file is read: a named pipe, device or socket in its place is an error at once.
Result<std::string> read_file(const fs::path& path, std::uint64_t limit = 64ull << 20);
// The same for a file already open (one looked at before it is read), from its current position.
Result<std::string> read_file(File& file, std::uint64_t limit = 64ull << 20);

// Writes the bytes under a unique temporary name in the target's folder, flushes them to disk, then
// renames over the target: readers see the old file or the new one, never a part of either.
// `mode` applies to the new file from its creation (0600 for secrets).
Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// Writes the bytes, flushed to the disk, under one of the launcher's own temporary names, for a rename over
// the real name after: whatever stood at the temporary name is replaced (see create_fresh), never followed
// or written into. A folder there is "Is a directory".
Status write_temporary_file(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// The process id in a decimal field of a file name: 1 to 10 digits, no sign, above 0 and within int.
std::optional<int> parse_pid_field(std::string_view digits);

// A unique name beside `path` under which its new content is written before it moves onto `path`:
// "<name>.<pid>.<n>.<random>.tmp", with <name> as temporary_target_part gives it. `write_file_atomic`,
// `copy_file` and `CopyBatch` write under such names.
fs::path temporary_name_beside(const fs::path& path);

// The part of a temporary name that stands for its target's name (UTF-8): the name itself while the whole
// temporary name keeps within the system's 255-byte limit (Windows: 255 UTF-16 units), else as many of its
// leading characters as fit, "~" and a hash of the whole name, so that long names sharing a start differ.
// parse_temporary_name gives this part back; a clean-up compares it with this of each name it may remove.
std::string temporary_target_part(std::string_view name);

// What the name of a temporary file from `temporary_name_beside` tells: the name of the file it was
// written for (as temporary_target_part gives it), and the process that wrote it.
struct TemporaryNameParts {
    std::string_view target_name;
    int pid = 0;
};
// None for a name of any other form. A process killed before its temporary file moved onto its target
// leaves such a file behind.
std::optional<TemporaryNameParts> parse_temporary_name(std::string_view file_name);

// The process id in the name of a temporary file made for a target named `target_name`; none for any
// other name.
std::optional<int> atomic_write_temp_owner(std::string_view target_name, std::string_view file_name);

// Creates or cuts the file and writes the bytes in place, only ever into a regular file: a symbolic link
// at the name is not followed, and a link, named pipe or device there is "not a regular file" at once,
// without waiting for a pipe's other end (a folder: "Is a directory"). Nothing else is cut or written.
Status write_file(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// Creates a folder and its missing parents, each for this user alone (0700 on Linux, whatever the mask).
// The launcher makes every folder of its own through this. A folder, or a link to one, already there is
// success; anything else there is "Not a directory". A folder it makes, or finds at `path` or at a parent
// it was about to make, must be this user's (or root's that nobody else may write; a link to it, this
// user's or root's, is followed): another user's is "{folder} belongs to the user X (uid N): not used",
// and nothing is made in it. Existing parents above the first missing one are not looked at. Windows
// leaves that to the access lists.
Status create_dirs(const fs::path& path);

// Whether a folder that create_dirs would use stands at `path` (see there; a link to one is followed).
bool is_own_folder(const fs::path& path);

// Deletes a file or an empty folder, ignoring every failure: for clean-up that must not hide the error
// that made it necessary.
void remove_quietly(const fs::path& path);

// Whether a regular file (not a folder, pipe, device or socket) stands at `path`.
bool is_plain_file(const fs::path& path, Links links = Links::Follow);

// The size of the regular file at `path`; none when nothing, or something other than a regular file,
// is there.
std::optional<std::uint64_t> plain_file_size(const fs::path& path, Links links = Links::Follow);

}  // namespace mv
