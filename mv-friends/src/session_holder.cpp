/*
 * Wraps the session data lock and the separate connect lock, and turns a failure to take either
 * lock into kFriendsLockError.
 */
#include "mv/friends/session_holder.hpp"

namespace mv::friends {

Result<FriendsSession::Guard> FriendsSession::lock() {
    auto guard = data_.lock();
    if (!guard) return fail_code(kFriendsLockError);
    return std::move(*guard);
}

Result<FriendsSession::ConnectGuard> FriendsSession::lock_connect() {
    auto guard = connect_.lock();
    if (!guard) return fail_code(kFriendsLockError);
    return std::move(*guard);
}

}  // namespace mv::friends
