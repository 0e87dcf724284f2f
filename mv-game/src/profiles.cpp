/*
 * Edits the profile list and the active-profile name in a home::Config: adding or renaming,
 * deleting, activating, and telling whether the active profile plays online. Each apply_ function
 * changes config in place and returns a Status that fails with one of the k... message constants.
 * config.last names the active profile. Upsert makes last follow a renamed profile and sets it
 * when a profile is added while none is active. Upsert and activate make every check before
 * changing anything, so config is left as it was when they fail.
 */
#include "mv/game/profiles.hpp"

#include <algorithm>

#include "mv/common/utf8.hpp"
#include "mv/protocol/address.hpp"

namespace mv::game {

namespace {

constexpr std::size_t kMaxProfileNameChars = 32;

bool valid_player_name(std::string_view name, bool online) {
    // Offline names need 3 to 16 bytes and online names 1 to 16, so "ab" passes only online. Only
    // ASCII letters, digits and underscore are allowed, so any multibyte UTF-8 byte fails.
    if (name.empty() || name.size() > 16 || (!online && name.size() < 3)) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The comparison ignores ASCII case, so "Steve" and "steve" count as the same name.
bool name_taken(const home::Config& config, std::string_view name) {
    return std::any_of(config.profiles.begin(), config.profiles.end(),
                       [&](const home::Profile& p) { return utf8::ascii_iequal(p.name, name); });
}

}  // namespace

Status apply_profile_upsert(home::Config& config, home::Profile profile, const std::optional<std::string>& previous) {
    // Trimming comes before the checks, so surrounding whitespace neither fails them nor gets
    // stored; the name is also cut to kMaxProfileNameChars.
    profile.name = std::string(utf8::truncate(utf8::trim(profile.name), kMaxProfileNameChars));
    profile.username = std::string(utf8::trim(profile.username));
    profile.server = std::string(utf8::trim(profile.server));

    if (profile.name.empty()) return fail(std::string(kProfileNameMissing));
    if (!valid_player_name(profile.username, profile.online)) return fail(std::string(kPlayerNameInvalid));
    // An empty server is allowed; only a non-empty one must be a valid server address.
    if (!profile.server.empty() && !protocol::is_valid_server_address(profile.server))
        return fail(std::string(kProfileServerInvalid));

    // An empty previous counts as no previous, so the profile is treated as new.
    const std::string* prev = previous && !previous->empty() ? &*previous : nullptr;
    auto found = prev ? std::find_if(config.profiles.begin(), config.profiles.end(),
                                     [&](const home::Profile& p) { return p.name == *prev; })
                      : config.profiles.end();
    if (found != config.profiles.end()) {
        // Editing a profile under its unchanged name adds no new name, so it needs no check.
        if (profile.name != *prev && name_taken(config, profile.name)) return fail(std::string(kProfileNameTaken));
        // If the edited profile was the active one, the active name moves to its new name.
        if (config.last == *prev) config.last = profile.name;
        *found = std::move(profile);
        return {};
    }
    // A new profile, or a `previous` that no longer names one: either way a new name joins the list,
    // and it must not duplicate one that is there.
    if (name_taken(config, profile.name)) return fail(std::string(kProfileNameTaken));
    // A profile added while no profile is active becomes the active one.
    if (!config.last) config.last = profile.name;
    config.profiles.push_back(std::move(profile));
    return {};
}

Status apply_profile_delete(home::Config& config, std::string_view name) {
    if (!home::remove_profile(config, name)) return fail(std::string(kProfileGone));
    return {};
}

Status apply_profile_activate(home::Config& config, std::string_view name) {
    // The name must match exactly, case included, unlike the case-blind check in name_taken.
    bool stored = std::any_of(config.profiles.begin(), config.profiles.end(),
                              [&](const home::Profile& p) { return p.name == name; });
    if (!stored) return fail(std::string(kProfileGone));
    config.last = std::string(name);
    return {};
}

bool active_profile_online(const home::Config& config) {
    if (config.last) {
        for (const home::Profile& p : config.profiles)
            if (p.name == *config.last) return p.online;
    }
    // When last is unset or names no stored profile, a single stored profile counts as active;
    // with none or several stored, the answer is false.
    return config.profiles.size() == 1 && config.profiles.front().online;
}

}  // namespace mv::game
