/*
 * Turns a poisoned token lock into the HOSTING_LOCK error instead of a guard.
 */
#include "mv/hosting/session_holder.hpp"

namespace mv::hosting {

Result<HostingSession::Guard> HostingSession::lock() {
    auto guard = token_.lock();
    if (!guard) return fail_code(kHostingLockError);
    return std::move(*guard);
}

}  // namespace mv::hosting
