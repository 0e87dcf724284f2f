/*
 * Turns a numeric uid into its account name, when the password database has one, and into a phrase
 * naming the user for messages.
 */
#include "mv/common/user_text.hpp"

#include <pwd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace mv {

std::optional<std::string> account_name(unsigned uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int rc = 0;
    // On ERANGE the entry did not fit, so the buffer doubles (16384, then 32768, and so on) and
    // the lookup repeats.
    while ((rc = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_name) return std::string(found->pw_name);
    return std::nullopt;
}

std::string describe_user(unsigned uid) {
    if (const auto name = account_name(uid)) return fmt::format("the user {} (uid {})", *name, uid);
    return fmt::format("the user with uid {}", uid);
}

}  // namespace mv
