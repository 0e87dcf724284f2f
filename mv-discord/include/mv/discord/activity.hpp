#pragma once
// What the launcher shows in Discord and the JSON documents that carry it: the activity record, the
// launcher's own texts, the application id, the handshake and the SET_ACTIVITY command. All pure.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mv/platform/environment.hpp"

namespace mv::discord {

// Compared field by field; the worker sends a new command only when this changes.
struct PresenceActivity {
    std::string details;                                         // first line under the application's name
    std::optional<std::string> state;                            // second line
    std::optional<std::chrono::system_clock::time_point> start;  // start of the elapsed-time counter
    std::optional<std::string> large_image;                      // address of the large picture
    std::optional<std::string> large_text;                       // shown over the large picture
    bool operator==(const PresenceActivity&) const = default;
};

inline constexpr std::string_view kDiscordClientIdEnv = "MARVOLT_DISCORD_CLIENT_ID";
// The launcher's application registered with Discord.
inline constexpr std::string_view kBuiltinDiscordClientId = "1187364502918273645";

inline constexpr std::string_view kPresenceDetails = "Active in Marvolt";
inline constexpr std::string_view kPresenceStateLauncher = "In the launcher";
inline constexpr std::string_view kPresenceStateGame = "In the menu";
inline constexpr std::string_view kPresenceLargeText = "Marvolt";
inline constexpr std::string_view kPresenceLogoPath = "/brand/logo-mv-square.png";

// Discord cuts longer texts itself, but mid-character; we cut on whole characters first.
inline constexpr std::size_t kPresenceTextLimit = 128;

inline constexpr std::string_view kCloseDocument = "{}";

// MARVOLT_DISCORD_CLIENT_ID trimmed, when it is valid UTF-8 and not blank; else the built-in id.
std::string discord_client_id(const platform::EnvReader& env);

// The launcher's activity; with the game running its second line says so.
PresenceActivity presence_texts(bool game_running = false);

// Unicode white space trimmed from both ends, then cut to its first 128 characters.
std::string clip_presence_text(std::string_view text);

// {"v":1,"client_id":...}
std::string handshake_document(std::string_view client_id);

// "{pid}-{counter}"
std::string presence_nonce(std::uint32_t pid, std::uint64_t counter);

// The SET_ACTIVITY command; no activity (nullptr) asks Discord to remove the shown one.
std::string activity_command_document(std::uint32_t pid, const PresenceActivity* activity, std::string_view nonce);

}  // namespace mv::discord
