#pragma once
// launcher.json: the settings, the play profiles, the profile chosen last, the Microsoft client id and
// the game path. Read tolerantly once at start (any fault gives the defaults), written whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"

namespace mv::home {

inline constexpr std::string_view kConfigFileName = "launcher.json";
inline constexpr std::string_view kBuiltInMsClientId = "16851121210d3779";

struct LauncherSettings {
    std::string language = "en";
    std::string theme = "dark";
    std::string appearance = "system";
    bool minimize_on_launch = true;
    bool keep_in_background = true;
    bool start_with_system = false;
    std::string game_dir;
    bool fullscreen = false;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    bool auto_updates = true;
    std::string update_channel = "stable";

    bool operator==(const LauncherSettings&) const = default;
};

// The settings keys in file order (the settings command checks names against it).
inline constexpr std::string_view kSettingsKeys[] = {
    "language",   "theme", "appearance", "minimize_on_launch", "keep_in_background", "start_with_system", "game_dir",
    "fullscreen", "width", "height",     "auto_updates",       "update_channel",
};

struct Profile {
    std::string name;
    std::string server;
    std::string username;
    bool online = false;

    bool operator==(const Profile&) const = default;
};

struct Config {
    LauncherSettings settings;
    std::string client_id;
    std::optional<std::string> game_path;
    std::vector<Profile> profiles;
    std::optional<std::string> last;

    bool operator==(const Config&) const = default;
};

LauncherSettings default_settings();

Json settings_to_json(const LauncherSettings& settings);
Json profile_to_json(const Profile& profile);
Json config_to_json(const Config& config);
// The exact text of launcher.json: pretty, two blanks, no final line feed.
std::string config_file_text(const Config& config);

// Reads a record in object form (keys in any order, unknown keys skipped, missing ones default) or
// array form (fields in order); any other shape or a wrong type is an error.
Result<LauncherSettings> settings_from_json(const Json& value);
Result<Profile> profile_from_json(const Json& value);
Result<Config> config_from_json(const Json& value);
// Parses launcher.json's text strictly (no byte-order mark, no key twice, nesting at most 128).
Result<Config> parse_config(std::string_view text);

// An offline profile whose user name repeats an earlier offline profile's (ASCII case ignored), by
// positions in the profile list: the repeat, and the first offline profile of that user name (its twin).
struct OfflineRepeat {
    std::size_t repeat;
    std::size_t twin;
};
// Every repeat in list order, found in one pass over the list.
std::vector<OfflineRepeat> offline_repeats(const Config& config);

// Drops an offline profile whose user name repeats an earlier kept offline profile's (ASCII case
// ignored); `last` naming a dropped profile moves to its twin.
void remove_duplicate_offline_profiles(Config& config);

// The configuration of `data_dir`/launcher.json; a missing or unreadable file gives the defaults. A file that
// others could write, or another user's, counts as unreadable: what it holds may not be the player's. With
// `log`, that is one line there (the save then keeps the file aside).
Config load_config(const fs::path& data_dir);
Config load_config(const fs::path& data_dir, const Log& log);

// Writes launcher.json through a temporary file and a rename. A file there that cannot be read as a
// configuration (a hand edit gone wrong, or one load_config did not use) is first kept aside under a dated
// name, with one log line.
// Errors: "saving launcher settings: {cause}", or the folder creation's own error.
Status save_config(const Config& config, const fs::path& data_dir, const Log& log);

// What launcher.json holds that chooses what the launcher starts (`game_path`) or where the game reads its
// files (`settings.game_dir`): one that another user could have written is not the player's choice.
struct LeftOutChoice {
    std::string_view field;  // as the file names it: "game_path", "settings.game_dir"
    std::string value;
};
struct WithoutChoices {
    std::string text;  // launcher.json as the launcher writes it, every other value kept
    std::vector<LeftOutChoice> left_out;
};
// launcher.json's text without those choices; nothing where it holds none, or where it is no configuration
// the launcher reads (which then chooses nothing either).
std::optional<WithoutChoices> without_choices(std::string_view text);
// For the player: the choice left out, and the one step that makes it again, with a place for the player's own
// choice ("game_path was /x/run.sh: it is not used until you choose it again (MarvoltLauncher game <your
// game's path>)").
std::string left_out_text(const LeftOutChoice& choice);

// Replaces the first profile with the same name in place, else appends; `last` stays.
void upsert_profile(Config& config, Profile profile);
// Removes every profile of that exact name; `last` naming it becomes none. True when the list shrank.
[[nodiscard]] bool remove_profile(Config& config, std::string_view name);

// `MIREVANE_MS_CLIENT_ID` when it holds more than white space (unchanged); else the trimmed configured
// id when not blank; else the built-in id.
std::string resolve_ms_client_id(const EnvReader& env, std::string_view configured_client_id);

}  // namespace mv::home
