#pragma once
// The few file-descriptor calls the launcher makes, the same on Linux and Windows. On Windows a file is
// opened so that other handles may still read, write, rename and delete it (what POSIX always allows),
// and a rename may replace a file that another process holds open. Failures set errno, so callers report
// them with `os_error(errno)` on both systems. Descriptors are never inherited by child processes.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace mv::sys {

enum OpenFlag : unsigned {
    kRead = 1u << 0,
    kWrite = 1u << 1,
    kCreate = 1u << 2,  // create when missing
    kTruncate = 1u << 3,
    kExclusive = 1u << 4,  // with kCreate: fail when the file exists
    kAppend = 1u << 5,     // every write goes to the end, also when another process appends
    // Fail with ELOOP on a symbolic link at the last name instead of following it (on Windows on any
    // reparse point there: links and junctions); with kTruncate, such a link is not cut either.
    kNoFollow = 1u << 6,
    kNoWait = 1u << 7,  // opening a named pipe or a device does not wait for its other end (Linux)
    // With kNoWait: reads and writes do not wait either, for the caller who refuses all but a regular
    // file, whose reads and writes never wait anyway; it saves two calls per open (Linux).
    kNoWaitAtAll = 1u << 8,
};

// What an open descriptor names.
struct FileInfo {
    bool directory = false;
    bool regular = false;  // a plain file on a disk: not a pipe, a device or a folder
    unsigned long long size = 0;
    unsigned long long links = 0;  // names the file has (hard links)
    // The file belongs to this process's user (Linux: its owner is the effective user). Windows leaves who
    // may reach a file to its access list and always says true.
    bool mine = true;
    unsigned mode = 0644;              // the permission bits (Linux; Windows has none and says 0644)
    unsigned long long allocated = 0;  // bytes of the disk the file holds (Linux; 0: not known)
};
// -1 and errno on failure.
int file_info(int fd, FileInfo& out);

// A descriptor, or -1 and errno. The program's own code opens files through mv/common/file.hpp, which
// keeps to regular files; this is what it stands on. `mode` applies to a newly created file (POSIX permission bits; Windows
// keeps the folder's access rules).
int open_file(const std::filesystem::path& path, unsigned flags, unsigned mode = 0644);
// As read(2) and write(2); -1 and errno on failure. A read answers 0 only at the end of the file.
std::ptrdiff_t read(int fd, void* buffer, std::size_t size);
std::ptrdiff_t write(int fd, const void* data, std::size_t size);
int close(int fd);
// Flushes the file's data to the disk.
int sync(int fd);
// Cuts or extends the file to `length` bytes, then puts the position at its end.
int resize_and_seek_end(int fd, unsigned long long length);
// Sets the permission bits of an open file (Linux); Windows has none to set and succeeds.
int set_mode(int fd, unsigned mode);
// Waits for an exclusive lock on the whole file, held until the descriptor is closed.
int lock_exclusive(int fd);
// Renames `from` to `to`, replacing `to` when it exists, also while it is open elsewhere for reading.
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to` only while nothing at all stands at `to`, a dangling link included: else EEXIST,
// and what stands there stays as it was. Linux gives the file its second name and then takes the first
// away; should that removal fail, `from` stays as a second name of the same file. A file system with
// neither hard links nor RENAME_NOREPLACE (exFAT through FUSE) gets a look at `to` and then a plain
// rename: only sound in a folder nobody else may write, which the launcher's folders are.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies what `from` holds from its start into `to`, which is empty, and gives `to` the same size. Linux
// writes only the data of a sparse file: its holes stay holes in the copy. A caller that has just looked
// at `from` may give what it saw, which saves a look (and, for a file with no room for holes, the search
// for them).
int copy_contents(int from, int to, const FileInfo* looked = nullptr);
// Writes out everything of the file system that holds `folder` (Linux: syncfs); Windows has no such call
// for a user, and the copies there flush each file themselves.
int sync_file_system(const std::filesystem::path& folder);
// Removes the name as unlink(2) does: a link itself, never its target, also a read-only file; a folder
// is EISDIR.
int remove_file(const std::filesystem::path& path);
int process_id();
// Creates one folder, for this user alone (Linux: exactly 0700, whatever the process's mask; Windows: the
// parent's inherited access list). EEXIST when anything stands at the name.
int make_folder(const std::filesystem::path& path);

// Who holds a folder at a name, for deciding whether the launcher may use it. Windows leaves that to the
// access lists: every folder there is usable.
struct FolderLook {
    bool folder = false;  // a folder stands at the name, or a link to one
    // The folder is the user's, or root's that nobody else may write, and a link at the name (if any) is
    // the user's or root's.
    bool usable = false;
    unsigned owner = 0;  // whose folder or link made it unusable
};
// -1 and errno when nothing can be looked at the name (ENOENT when nothing is there).
int look_at_folder(const std::filesystem::path& path, FolderLook& out);

#ifndef _WIN32
// A folder opened for looking up the names in it (fstatat), or -1 and errno.
int open_folder(const std::filesystem::path& path);
// rename_no_replace with each name relative to a folder opened by open_folder (AT_FDCWD: the current
// one; an absolute name ignores its folder), for the many renames of a batch: one rename with
// RENAME_NOREPLACE, a single change of the folder, where the file system has the flag; without it (NFS,
// bindfs and most FUSE ones) the second name and the first one's removal; with neither, the look.
int rename_no_replace_at(int from_folder, const char* from, int to_folder, const char* to);
// open_file with the name relative to a folder opened by open_folder.
int open_file_at(int folder, const char* name, unsigned flags, unsigned mode = 0644);
#endif

}  // namespace mv::sys
