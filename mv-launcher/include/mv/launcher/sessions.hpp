#pragma once
// The holders of the maker's friends and hosting service sessions: one lock each and what it guards.
// A command that finds a lock poisoned fails with the service's lock code.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/json.hpp"
#include "mv/common/poison_mutex.hpp"

namespace mv::launcher {

inline constexpr std::string_view kFriendsLockError = "FRIENDS_LOCK";
inline constexpr std::string_view kHostingLockError = "HOSTING_LOCK";

struct FriendsSessionData {
    std::optional<std::string> token;  // none: signed out
    // Raised whenever the session ends, so a reply to a request of an older session is not taken in.
    std::uint64_t generation = 0;
    std::optional<Json> companion;  // cached with the session, dropped with it
};

class FriendsSession {
public:
    using Guard = Guarded<FriendsSessionData>::Guard;
    // The guard, or "FRIENDS_LOCK" when a holder failed.
    std::expected<Guard, std::string> lock();

private:
    Guarded<FriendsSessionData> data_;
};

class HostingSession {
public:
    using Guard = Guarded<std::optional<std::string>>::Guard;
    // The guard over the optional session token, or "HOSTING_LOCK" when a holder failed.
    std::expected<Guard, std::string> lock();
    // Test hook: as if a holder had failed while changing the token.
    void poison_for_test() { token_.poison_for_test(); }

private:
    Guarded<std::optional<std::string>> token_;
};

}  // namespace mv::launcher
