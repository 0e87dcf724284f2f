#pragma once
// The holder of the maker's friends service session: its locks and what they guard. A command that finds
// a lock poisoned fails with "FRIENDS_LOCK".

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/common/poison_mutex.hpp"

namespace mv::friends {

inline constexpr std::string_view kFriendsLockError = "FRIENDS_LOCK";

struct FriendsSessionData {
    std::optional<std::string> token;  // none: signed out; never leaves the native side
    // The `profile` of the registration answer that gave `token` (null when it had none).
    Json profile = nullptr;
    std::optional<std::chrono::steady_clock::time_point> connected_at;  // when `token` was stored
    // Raised by every fresh registration and every sign-out, so that a registration or an account link
    // that started under an older value leaves nothing behind.
    std::uint64_t generation = 0;
    bool online = false;  // whether the play profile of that registration was an online one
};

// Two locks, always taken in this order: the connect lock (held by one connect procedure from its first
// step to its last, guarding no data) before the session lock (held only to copy or change the fields,
// never across a request).
class FriendsSession {
public:
    using Guard = Guarded<FriendsSessionData>::Guard;
    using ConnectGuard = Guarded<char>::Guard;
    // The guard, or "FRIENDS_LOCK" when a holder failed.
    Result<Guard> lock();
    Result<ConnectGuard> lock_connect();

private:
    Guarded<char> connect_;
    Guarded<FriendsSessionData> data_;
};

}  // namespace mv::friends
