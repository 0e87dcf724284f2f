#include "mv/friends/session_holder.hpp"

namespace mv::launcher {

std::expected<FriendsSession::Guard, std::string> FriendsSession::lock() {
    auto guard = data_.lock();
    if (!guard) return std::unexpected(std::string(kFriendsLockError));
    return std::move(*guard);
}

std::expected<FriendsSession::ConnectGuard, std::string> FriendsSession::lock_connect() {
    auto guard = connect_.lock();
    if (!guard) return std::unexpected(std::string(kFriendsLockError));
    return std::move(*guard);
}

}  // namespace mv::launcher
