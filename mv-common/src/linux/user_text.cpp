#include "mv/common/user_text.hpp"

#include <pwd.h>

#include <fmt/format.h>

namespace mv {

std::string describe_user(unsigned uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return fmt::format("the user {} (uid {})", found->pw_name, uid);
    return fmt::format("the user with uid {}", uid);
}

}  // namespace mv
