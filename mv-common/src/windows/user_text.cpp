/*
 * Users are named by number only here; account_name never finds a name.
 */
#include "mv/common/user_text.hpp"

#include <fmt/format.h>

namespace mv {

std::string describe_user(unsigned uid) { return fmt::format("the user with uid {}", uid); }

std::optional<std::string> account_name(unsigned) { return std::nullopt; }

}  // namespace mv
