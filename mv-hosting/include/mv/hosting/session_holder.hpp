#pragma once
// The holder of the launcher's hosting session token: one lock and what it guards. A command that finds
// the lock poisoned fails with "HOSTING_LOCK".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/common/poison_mutex.hpp"

namespace mv::hosting {

inline constexpr std::string_view kHostingLockError = "HOSTING_LOCK";

class HostingSession {
public:
    using Guard = Guarded<std::optional<std::string>>::Guard;
    // The guard over the optional session token, or "HOSTING_LOCK" when a holder failed.
    Result<Guard> lock();
    // Test hook: as if a holder had failed while changing the token.
    void poison_for_test() { token_.poison_for_test(); }

private:
    Guarded<std::optional<std::string>> token_;
};

}  // namespace mv::hosting
