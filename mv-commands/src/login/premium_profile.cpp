/*
 * Picks the launcher profile for a player who has signed in. If an online profile's username
 * matches the player exactly, that profile becomes the last used. Otherwise a new online profile
 * named after the player is added, with a name unique among the profiles ignoring ASCII case, and
 * is made the last used.
 */
#include <fmt/format.h>

#include <algorithm>

#include "mv/commands/login/login.hpp"

namespace mv::commands {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

}  // namespace

void select_premium_profile(home::Config& config, std::string_view player_name) {
    for (const auto& p : config.profiles) {
        // The username match is case-sensitive, unlike the name check below.
        if (p.online && p.username == player_name) {
            config.last = p.name;
            return;
        }
    }
    const std::string base = fmt::format("Premium - {}", player_name);
    std::string candidate = base;
    auto taken = [&](std::string_view name) {
        return std::ranges::any_of(config.profiles,
                                   [&](const home::Profile& p) { return equal_ignoring_ascii_case(p.name, name); });
    };
    // The suffix counts up from 2 until a name is free. With "Premium - Steve" and "premium -
    // steve (2)" both taken, the new name is "Premium - Steve (3)".
    for (unsigned counter = 2; taken(candidate); ++counter) candidate = fmt::format("{} ({})", base, counter);
    config.profiles.push_back(
        home::Profile{.name = candidate, .server = "", .username = std::string(player_name), .online = true});
    config.last = candidate;
}

}  // namespace mv::commands
