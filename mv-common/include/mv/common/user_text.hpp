#pragma once
// How a log line or a message names the owner of something found in the launcher's folders.

#include <optional>
#include <string>

namespace mv {

// "the user bob (uid 4242)", or "the user with uid 4242" when the system knows no name for it. On Windows,
// where files have no such owner, only the number is named.
std::string describe_user(unsigned uid);

// The account name the system knows for `uid`, if any (never on Windows).
std::optional<std::string> account_name(unsigned uid);

}  // namespace mv
