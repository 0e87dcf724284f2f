#pragma once
// The play profiles' rules, on a copy of the configuration that the caller then saves.

#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/home/config.hpp"

namespace mv::game {

inline constexpr std::string_view kProfileNameMissing = "Give the profile a name.";
inline constexpr std::string_view kPlayerNameInvalid =
    "The player name must be 3\u201316 characters: letters, digits or underscore.";
inline constexpr std::string_view kProfileServerInvalid = "The server address is not valid (host or host:port).";
inline constexpr std::string_view kProfileNameTaken = "A profile with this name already exists.";
inline constexpr std::string_view kProfileGone = "This profile no longer exists.";

// Trims and checks the received profile, then adds it or replaces the one named `previous` (an empty
// `previous` counts as none). A new name may not equal a stored one ignoring ASCII case; only an edit
// that keeps its own name unchanged is exempt.
Status apply_profile_upsert(home::Config& config, home::Profile profile, const std::optional<std::string>& previous);
// Removes every profile of exactly that name; `last` naming it is cleared.
Status apply_profile_delete(home::Config& config, std::string_view name);
// Makes a stored profile (exact name) the active one.
Status apply_profile_activate(home::Config& config, std::string_view name);

// The `online` mark of the profile named by `last`, else of the only profile, else false.
bool active_profile_online(const home::Config& config);

}  // namespace mv::game
