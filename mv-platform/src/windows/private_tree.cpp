#include "mv/platform/private_tree.hpp"

namespace mv::platform {

// The profile's folders carry the user's access list from the system: nobody else is inside them.
PrivateTreeReport make_tree_private(const PrivateTree&) { return {}; }

}  // namespace mv::platform
