#pragma once
// A user as the launcher's messages name them: the account's name when there is one, and the uid.

#include <pwd.h>
#include <sys/types.h>

#include <string>

#include <fmt/format.h>

namespace mv::platform::detail {

inline std::string user_text(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return fmt::format("the user {} (uid {})", found->pw_name, uid);
    return fmt::format("the user with uid {}", uid);
}

}  // namespace mv::platform::detail
