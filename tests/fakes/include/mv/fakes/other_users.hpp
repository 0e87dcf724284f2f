// What other users of the machine may leave in the player's folders: a test run as root can give a file to
// any user id (no account is needed to own a file or run a program); without root, the rows that need it
// are passed over and the test says which.
#pragma once

#ifndef _WIN32

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace mv::fakes {

// User ids that no account on a test machine has: another user, and a player who is not the test's user.
inline constexpr uid_t kOtherUser = 4242;
inline constexpr uid_t kPlayerUser = 4301;

inline bool can_act_as_other_users() { return ::geteuid() == 0; }

// The rows of a table that need another user, passed over without root.
class RowsNeedingRoot {
public:
    // Whether to pass the row over; it is then named in `reason`.
    bool pass_over(std::string_view row, bool needs_root) {
        if (!needs_root || can_act_as_other_users()) return false;
        if (!skipped_.empty()) skipped_ += "; ";
        skipped_ += row;
        return true;
    }
    bool any_passed_over() const { return !skipped_.empty(); }
    std::string reason() const { return "not root, so nothing can be given to another user: " + skipped_; }

private:
    std::string skipped_;
};

}  // namespace mv::fakes

#endif
