#pragma once
// The argument `req` of `launch`: how to start the game.

#include <optional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"

namespace mv::game {

struct LaunchReq {
    std::string mode;  // "menu" or "server"
    std::optional<std::string> profile;
    std::optional<std::string> address;
    std::optional<std::string> server_name;
    bool operator==(const LaunchReq&) const = default;
};

// An object (`mode` required, the rest absent or null for none, other members ignored) or an array of
// exactly four values in field order.
Result<LaunchReq> read_launch_req(const Json& value);

}  // namespace mv::game
