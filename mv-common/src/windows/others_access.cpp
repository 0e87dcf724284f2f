#include "mv/common/others_access.hpp"

namespace mv {

bool group_is_mine_alone(unsigned) { return true; }

Result<OthersAccess> others_access(int) { return OthersAccess{}; }

Status drop_extended_access(int) { return {}; }

}  // namespace mv
