#pragma once
// The account record the sign-in hands back for storing: all texts, the refresh token in clear text
// while in memory.

#include <string>

namespace mv::auth {

struct StoredAccount {
    std::string client_id;
    std::string refresh_token;
    std::string name;
    std::string uuid;

    bool operator==(const StoredAccount&) const = default;
};

}  // namespace mv::auth
