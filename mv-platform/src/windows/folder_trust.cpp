#include "mv/platform/folder_trust.hpp"

namespace mv::platform {

HeldFolder::~HeldFolder() = default;

std::string keep_modes_advice(const std::filesystem::path&) { return {}; }

// The profile's folders carry the user's access list from the system; the launcher adds no look of its own.
Result<FolderTrust> trust_own_folders(std::span<const OwnFolder>, std::span<const OwnFolder> if_trusted,
                                      const BeforeClosing&) {
    FolderTrust trust;
    trust.left_out.assign(if_trusted.size(), std::nullopt);
    return trust;
}

}  // namespace mv::platform
