#pragma once
// How a log line or a message names the owner of something found in the launcher's folders.

#include <string>

namespace mv {

// "the user bob (uid 4242)", or "the user with uid 4242" when the system knows no name for it. On Windows,
// where files have no such owner, only the number is named.
std::string describe_user(unsigned uid);

}  // namespace mv
