#pragma once
// Whether a folder's file system keeps the modes set on it. FAT, exFAT and NTFS show every file with the modes
// their mount options give, and a chmod there succeeds and changes nothing; a FUSE file system may do the same
// (bindfs with --chmod-ignore, ntfs-3g without "permissions"). A refusal about such a folder names the mount
// options, as no chmod helps there.

#include <sys/stat.h>

namespace mv::platform::detail {

enum class ModeKeeping {
    Keeps,
    KeepsNone,
    Unknown,  // a FUSE file system under a folder the user may not change: it cannot be tried
};

// `fd` is a handle on the folder (O_PATH is enough), `st` what fstat gave for it. The type of the file system
// decides where it can; on FUSE, a folder of the user's that shows the group's or others' write is tried:
// that write is taken away and, where it went, given back at once, so nothing of it changes for good.
ModeKeeping mode_keeping(int fd, const struct stat& st);

}  // namespace mv::platform::detail
