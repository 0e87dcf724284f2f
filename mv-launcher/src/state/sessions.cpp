/*
 * Wraps each session's inner locks so that a failed lock becomes a Result error carrying the
 * session's own code. FriendsSession keeps its data and its connect step behind separate locks.
 */
#include "mv/launcher/sessions.hpp"

namespace mv::launcher {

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

Result<HostingSession::Guard> HostingSession::lock() {
    auto guard = token_.lock();
    if (!guard) return fail_code(kHostingLockError);
    return std::move(*guard);
}

}  // namespace mv::launcher
