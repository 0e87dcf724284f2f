#pragma once
// Whether the launcher's own folders are the user's alone. A file name inside a folder that another user can
// write is theirs to replace, whatever care each open takes; so before anything is opened there, each of the
// launcher's folders and every folder above it is looked at, through every link on the way, as OpenSSH looks
// at a home folder before it trusts an authorized_keys file in it.
//
// On Windows the folders under the user's profile are the user's by the system's access lists; nothing is
// looked at there and every folder is accepted.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mv/common/error.hpp"

namespace mv::platform {

// One of the launcher's folders, with what a refusal tells the user to move it elsewhere.
struct OwnFolder {
    std::filesystem::path path;
    std::string what;                 // "the home folder"
    std::vector<std::string> movers;  // the variables, any one of which moves it
};

// A folder as the look opened it, on the way from `/`: what was looked at is what the closing and the
// once-over reach, whatever another user did to its name meanwhile. The descriptor opens nothing for reading
// (an O_PATH handle on Linux), is never passed on to a program the launcher starts, and is closed with the
// last FolderTrust that holds it.
class HeldFolder {
public:
    explicit HeldFolder(int fd) : fd_(fd) {}
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// What the look found and did.
struct FolderTrust {
    std::vector<std::string> notes;  // for the log: each folder made private
    // The indices into `own` of the folders this look made private: not those that were private already,
    // nor those on a file system that keeps no modes.
    std::vector<std::size_t> made_private;
    // The indices into `own` of the folders on a file system that keeps no modes, which others may read but
    // not write: used as they are, since no change of mode holds there.
    std::vector<std::size_t> keeps_no_modes;
    // Per index of `keeps_no_modes`, the line that says so: for the log of the once-over that first goes
    // through the folder, as nothing about it changes from one start to the next.
    std::map<std::size_t, std::string> keeps_no_modes_lines;
    // One per folder of `own`: the folder the look accepted, held open, or nothing where it was missing (and
    // everywhere on Windows). Two names of one folder share it.
    std::vector<std::shared_ptr<const HeldFolder>> held;
    // One per folder of `if_trusted`: why it is not to be used, or nothing when it was accepted.
    std::vector<std::optional<std::string>> left_out;
};

// Looks at each folder of `own` and `if_trusted` (relative paths from the current folder), resolved through any
// link on the way, and at every folder that a name on that way is looked up in, then decides:
// - one of the folders that belongs to the user is made private: its group and other bits, set-id and sticky
//   bits, and its access list's extended and default entries are taken off, and the owner's bits are left
//   as the user set them (a folder made read-only stays read-only); one of root's is accepted when nobody
//   else may write it;
// - a folder above is accepted when it is the user's or root's and nobody else may write it: neither others'
//   write nor the group's (unless the group is the user's alone) nor a named entry of its access list (but
//   the user's, root's or a group of the user's alone), or it is sticky (as /tmp);
// - anything else (a folder or a link on the way belonging to another user, or one that others may write)
//   refuses: for a folder of `own` the start, with an error naming each such folder, the chmod that fixes it
//   and the variables that move every folder of `own` whose way passes through it, nothing having been
//   changed; for a folder of `if_trusted`, that folder alone, which is then neither changed nor to be used.
//   Where a folder refused lies on a file system that keeps no modes (FAT, exFAT, NTFS, or a FUSE one where
//   taking the write away and giving it back shows no change), the refusal names the mount options in place
//   of a chmod that would change nothing there, once for each such file system. Each piece of advice is said
//   once per refusal, after its lines, and it opens with its first option.
// A folder that is missing or cannot be reached is left to the callers, who make or skip it as before.
// Every folder is opened from `/` down, one name at a time and never through a link that is not the user's or
// root's, and what is changed is changed through those descriptors, the folders nearer `/` first. Once
// something was changed, the way to each folder is looked at again: a name that no longer leads to the folder
// that was looked at (a link or another folder swapped in while the look ran) refuses the start, as does a
// folder of the user's that cannot be made private (no permission, a read-only file system) or that shows
// others' write on a file system that keeps no modes. Such a refusal comes after `before_closing`, so what it
// wrote stays.
// `before_closing`, when given, is called once the look has accepted every folder and before any is changed,
// with the indices into `own` of those about to be made private: what must survive a kill in between (a record
// of what is still to be gone through) is written there. When it fails, nothing is changed and the look
// fails with its error.
using BeforeClosing = std::function<Status(std::span<const std::size_t> own_indices)>;
Result<FolderTrust> trust_own_folders(std::span<const OwnFolder> own, std::span<const OwnFolder> if_trusted = {},
                                      const BeforeClosing& before_closing = {});

// What makes a folder on a file system that keeps no modes the user's alone: the mount options, as a sentence
// to follow a refusal.
std::string keep_modes_advice(const std::filesystem::path& folder);

}  // namespace mv::platform
