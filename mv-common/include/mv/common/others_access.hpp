#pragma once
// Whether anyone but the user could write, or read, an opened file or folder: by the others' bits, by the
// group's unless the group is the user's alone, and by the named entries of its access list. What others
// could write may hold their content rather than the user's; what others could read, or still hold open, may
// let them read what is written to it later.
//
// With an extended access list the mode's group bits are its mask: the owning group's own bits are its
// group entry's, and every named entry reaches only as far as the mask lets it. A named entry for the user,
// for root or for a group that is the user's alone lets nobody else in. The owner's bits are not looked at:
// whose a file is, is the caller's question.
//
// On Windows the profile's access lists keep others out: nobody else is reported there.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/common/error.hpp"

namespace mv {

// A named entry of an access list that lets someone but the user in, through its mask.
struct NamedAccess {
    std::string entry;  // as setfacl names it: "u:bob", "g:staff"; the number where the system knows no name
    std::string who;    // "the user bob (uid 4242)", "the members of the group staff"
    bool write = false;
    bool read = false;
};

struct OthersAccess {
    bool write = false;
    bool read = false;
    // Who could write, for a message: "other users", "other members of the group staff", "the user bob (uid
    // 4242) through the access list"; empty when nobody could.
    std::string writers;
    // Whether the mode lets someone else write (the others' bits, or the owning group's through the mask):
    // chmod go-w takes that away.
    bool mode_write = false;
    // The named entries that let someone else in: setfacl -x takes each away.
    std::vector<NamedAccess> named;
    // Whether the access list holds more than the mode (named entries and a mask), or a folder has default
    // entries, which every file and folder made in it inherits rather than the process's mask: what
    // drop_extended_access takes off. A file's list is not read where its group bits, the mask, hold nothing
    // that was asked (no group write for Reach::Write): no entry could give anyone that, and `extended` and
    // `named` say nothing of it then.
    bool extended = false;
};

// The commands that take others' write away from `path`: chmod for the mode, setfacl for each named entry of
// its access list that can write ("chmod go-w /tmp/x; setfacl -x u:bob /tmp/x").
inline std::string write_fix_commands(const OthersAccess& access, const std::string& path) {
    std::string text;
    auto add = [&text](const std::string& fix) { text += (text.empty() ? "" : "; ") + fix; };
    if (access.mode_write) add(fmt::format("chmod go-w {}", path));
    for (const auto& named : access.named)
        if (named.write) add(fmt::format("setfacl -x {} {}", named.entry, path));
    return text;
}

// What a caller asks: whether others could write alone (what a file holds is then the user's own), or also
// whether they could read (a secret). Asking for write alone spares the look at the user database that a
// group's read bit would otherwise need; `read` is then told by the others' bits and named users alone.
enum class Reach { Write, ReadAndWrite };

// What others may do with the file or folder open at `fd`, read from the descriptor itself.
Result<OthersAccess> others_access(int fd, Reach asked = Reach::ReadAndWrite);

// The same for what stands at `path`, a link followed: for a look that walks names and needs no more than
// to pass through a folder (one of root's that only lets others in to go through, say).
Result<OthersAccess> others_access_at(const std::filesystem::path& path, Reach asked = Reach::ReadAndWrite);

// Whether a group's bits let nobody but this user in: the user is in it, its entry lists no other member and
// no other user has it as primary group. Asked once per group for the life of the process; safe from any
// thread.
bool group_is_mine_alone(unsigned gid);

// A group's members besides the user, for a message: "other members of the group staff" when the user is in
// it, "the members of the group staff" otherwise.
std::string group_members_text(unsigned gid);

// Takes every named user and group entry and the default entries off the access list of the file or folder
// open at `fd`, leaving what its mode says (the owning group keeps what it could do through the mask);
// nothing to take, or a file system without access lists, is no error.
Status drop_extended_access(int fd);

// The same for what stands at `path`, a link followed.
Status drop_extended_access_at(const std::filesystem::path& path);

}  // namespace mv
