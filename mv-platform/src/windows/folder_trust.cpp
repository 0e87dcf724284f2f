#include "mv/platform/folder_trust.hpp"

namespace mv::platform {

// The profile's folders carry the user's access list from the system; the launcher adds no look of its own.
Result<FolderTrust> trust_own_folders(std::span<const std::filesystem::path>) { return FolderTrust{}; }

}  // namespace mv::platform
