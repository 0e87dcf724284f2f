#pragma once
// Whether anyone but the user could write, or read, an opened file or folder: by the others' bits, by the
// group's unless the group is the user's alone, and by the named entries of its access list. What others
// could write may hold their content rather than the user's; what others could read, or still hold open, may
// let them read what is written to it later.
//
// On Windows the profile's access lists keep others out: nobody else is reported there.

#include <string>

#include "mv/common/error.hpp"

namespace mv {

struct OthersAccess {
    bool write = false;
    bool read = false;
    // Who could write, for a message: "other users", "other members of the group staff", "the user bob (uid
    // 4242) through the access list"; empty when nobody could.
    std::string writers;
};

// What others may do with the file or folder open at `fd`, read from the descriptor itself.
Result<OthersAccess> others_access(int fd);

// Whether a group's bits let nobody but this user in: the user is in it, its entry lists no other member and
// no other user has it as primary group.
bool group_is_mine_alone(unsigned gid);

// Takes every named user and group entry and the default entries off the access list of the file or folder
// open at `fd`, leaving what its mode says; nothing to take is no error.
Status drop_extended_access(int fd);

}  // namespace mv
