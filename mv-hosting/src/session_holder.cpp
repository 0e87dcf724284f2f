#include "mv/hosting/session_holder.hpp"

namespace mv::launcher {

std::expected<HostingSession::Guard, std::string> HostingSession::lock() {
    auto guard = token_.lock();
    if (!guard) return std::unexpected(std::string(kHostingLockError));
    return std::move(*guard);
}

}  // namespace mv::launcher
