/*
 * On Windows the checks of who else may reach a file do nothing: each group counts as the user's
 * alone, each look returns a default OthersAccess and each drop succeeds.
 */
#include "mv/common/others_access.hpp"

#include <fmt/format.h>

namespace mv {

bool group_is_mine_alone(unsigned) { return true; }

std::string group_members_text(unsigned gid) { return fmt::format("the members of the group with gid {}", gid); }

Result<OthersAccess> others_access(int, Reach) { return OthersAccess{}; }

Result<OthersAccess> others_access_at(const std::filesystem::path&, Reach) { return OthersAccess{}; }

Status drop_extended_access(int) { return {}; }

Status drop_extended_access_at(const std::filesystem::path&) { return {}; }

}  // namespace mv
