#include "mv/home/config.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json_record.hpp"
#include "mv/common/utf8.hpp"
#include "mv/home/content_trust.hpp"
#include "mv/home/save_leftovers.hpp"
#include "mv/home/unreadable_aside.hpp"
#include "plain_config.hpp"

namespace mv::home {

namespace {

constexpr std::uint64_t kConfigReadLimit = 16ull << 20;

struct ConfigText {
    std::string text;
    // Why the file was not read although it could be: what it holds may not be the player's.
    std::optional<std::string> foreign;
};

// launcher.json decides which program `play` starts: a file that another user could have written counts as
// unreadable, whatever it holds, and so does one of another user's in the data folder. The look is made on
// the opened file, so that no name swapped in between is read in its place.
Result<ConfigText> read_config_file(const fs::path& path) {
    File file = TRY(open_for_reading(path));
    if (auto why = foreign_content(file, FilePlace::LauncherFolders)) return ConfigText{{}, std::move(why)};
    return ConfigText{TRY(read_file(file, kConfigReadLimit)), std::nullopt};
}

// Moves an unreadable launcher.json out of the way of the save that would replace it.
Status keep_unreadable_aside(const fs::path& data_dir, const Log& log) {
    const fs::path path = data_dir / kConfigFileName;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return {};
    auto read = read_config_file(path);
    if (read && !read->foreign && parse_config(read->text)) return {};
    auto aside = keep_unreadable_file_aside(path, "launcher", format_log_date(log.clock()()));
    if (!aside)
        return std::unexpected(std::move(aside).error().context("keeping the unreadable {} aside", kConfigFileName));
    if (read && read->foreign)
        log.append(fmt::format("{} was not used ({}); kept it as {}", kConfigFileName, *read->foreign,
                               aside->filename().string()));
    else log.append(fmt::format("{} could not be read; kept it as {}", kConfigFileName, aside->filename().string()));
    return {};
}

}  // namespace

LauncherSettings default_settings() { return LauncherSettings{}; }

namespace {

constexpr Field<LauncherSettings> kSettingsFields[] = {
    field<&LauncherSettings::language, json_string>("language"),
    field<&LauncherSettings::theme, json_string>("theme"),
    field<&LauncherSettings::appearance, json_string>("appearance"),
    field<&LauncherSettings::minimize_on_launch, json_bool>("minimize_on_launch"),
    field<&LauncherSettings::keep_in_background, json_bool>("keep_in_background"),
    field<&LauncherSettings::start_with_system, json_bool>("start_with_system"),
    field<&LauncherSettings::game_dir, json_string>("game_dir"),
    field<&LauncherSettings::fullscreen, json_bool>("fullscreen"),
    field<&LauncherSettings::width, json_u32>("width"),
    field<&LauncherSettings::height, json_u32>("height"),
    field<&LauncherSettings::auto_updates, json_bool>("auto_updates"),
    field<&LauncherSettings::update_channel, json_string>("update_channel"),
};
constexpr Record<LauncherSettings> kSettingsRecord{kSettingsFields, "struct LauncherSettings",
                                                   "struct LauncherSettings"};

constexpr bool same_keys(std::span<const Field<LauncherSettings>> fields, std::span<const std::string_view> keys) {
    if (fields.size() != keys.size()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (fields[i].key != keys[i]) return false;
    return true;
}
static_assert(same_keys(kSettingsFields, kSettingsKeys), "kSettingsKeys lists the settings fields in file order");

constexpr Field<Profile> kProfileFields[] = {
    field<&Profile::name, json_string>("name", Need::Required),
    field<&Profile::server, json_string>("server", Need::Required),
    field<&Profile::username, json_string>("username", Need::Required),
    field<&Profile::online, json_bool>("online", Need::Required),
};
constexpr Record<Profile> kProfileRecord{kProfileFields, "struct Profile with 4 elements",
                                         "struct Profile with 4 elements"};

constexpr Field<Config> kConfigFields[] = {
    field<&Config::settings, settings_from_json, settings_to_json>("settings"),
    field<&Config::client_id, json_string>("client_id"),
    field<&Config::game_path, json_opt_string, write_opt_string>("game_path"),
    field<&Config::profiles, read_list<profile_from_json>, write_list<profile_to_json, Profile>>("profiles"),
    field<&Config::last, json_opt_string, write_opt_string>("last"),
};
constexpr Record<Config> kConfigRecord{kConfigFields, "struct Config", "struct Config"};

}  // namespace

Json settings_to_json(const LauncherSettings& s) { return write_record(s, kSettingsRecord); }

Json profile_to_json(const Profile& p) { return write_record(p, kProfileRecord); }

Json config_to_json(const Config& c) { return write_record(c, kConfigRecord); }

std::string config_file_text(const Config& config) { return to_pretty_json(config_to_json(config)); }

Result<LauncherSettings> settings_from_json(const Json& value) { return read_record(value, kSettingsRecord); }

Result<Profile> profile_from_json(const Json& value) { return read_record(value, kProfileRecord); }

Result<Config> config_from_json(const Json& value) { return read_record(value, kConfigRecord); }

namespace {

// Below this size (some fifty profiles) the strict reader is done before simdjson would be open.
constexpr std::size_t kQuickReadFrom = 8 << 10;

// `room`: the bytes past the end of `text` that may be read.
Result<Config> read_config_text(std::string_view text, std::size_t room) {
    if (text.size() >= kQuickReadFrom)
        if (auto config = detail::read_plain_config(text, room)) return std::move(*config);
    auto json = TRY(parse_json(text));
    return config_from_json(json);
}

}  // namespace

Result<Config> parse_config(std::string_view text) { return read_config_text(text, 0); }

namespace {

// User names that differ only in ASCII letter case hash alike (FNV-1a over the folded bytes).
std::uint32_t folded_hash(std::string_view text) {
    std::uint32_t hash = 0x811c9dc5u;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) * 0x01000193u;
    return hash;
}

}  // namespace

std::vector<OfflineRepeat> offline_repeats(const Config& config) {
    std::vector<OfflineRepeat> out;
    // The first offline profile of each case-folded user name is never a repeat itself, so it is the twin
    // of every later one; a scan of the kept ones for each profile made a load of n profiles cost n².
    // The first ones sit in an open-addressed table of their positions, at most half full: one block for
    // the whole list, where a node per name cost more than the search.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t position = 0;  // in the list, plus one; 0 for a free slot
    };
    const auto& profiles = config.profiles;
    std::size_t size = 16;
    while (size < 2 * profiles.size()) size <<= 1;
    std::vector<Slot> first(size);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (profiles[i].online) continue;
        const std::string_view name = profiles[i].username;
        const std::uint32_t hash = folded_hash(name);
        for (std::size_t at = hash & (size - 1);; at = (at + 1) & (size - 1)) {
            const Slot slot = first[at];
            if (slot.position == 0) {
                first[at] = {hash, static_cast<std::uint32_t>(i + 1)};
                break;
            }
            if (slot.hash == hash && utf8::ascii_iequal(profiles[slot.position - 1].username, name)) {
                out.push_back({i, slot.position - 1});
                break;
            }
        }
    }
    return out;
}

void remove_duplicate_offline_profiles(Config& config) {
    const auto repeats = offline_repeats(config);
    if (repeats.empty()) return;
    if (config.last) {
        // Compared with the name as read: with several dropped profiles of that name the last one's twin wins.
        const std::string last_as_read = *config.last;
        for (const auto& r : repeats)
            if (config.profiles[r.repeat].name == last_as_read) config.last = config.profiles[r.twin].name;
    }
    std::vector<Profile> kept;
    kept.reserve(config.profiles.size() - repeats.size());
    auto next = repeats.begin();
    for (std::size_t i = 0; i < config.profiles.size(); ++i) {
        if (next != repeats.end() && next->repeat == i) {
            ++next;
            continue;
        }
        kept.push_back(std::move(config.profiles[i]));
    }
    config.profiles = std::move(kept);
}

namespace {

Config load_config_logging(const fs::path& data_dir, const Log* log) {
    auto read = read_config_file(data_dir / kConfigFileName);
    if (!read) return Config{};
    if (read->foreign) {
        if (log)
            log->append(
                fmt::format("{} not used: {}, so its content may not be yours (the defaults apply, and the "
                            "next save keeps it aside)",
                            kConfigFileName, *read->foreign));
        return Config{};
    }
    const std::string& text = read->text;
    // Not checked as UTF-8 beforehand: the reader refuses any byte above ASCII outside a string, and
    // inside one any sequence that is not well-formed UTF-8, so a second pass over the text finds nothing.
    auto config = read_config_text(text, text.capacity() - text.size());
    if (!config) return Config{};
    remove_duplicate_offline_profiles(*config);
    return std::move(*config);
}

}  // namespace

Config load_config(const fs::path& data_dir) { return load_config_logging(data_dir, nullptr); }

Config load_config(const fs::path& data_dir, const Log& log) { return load_config_logging(data_dir, &log); }

Status save_config(const Config& config, const fs::path& data_dir, const Log& log) {
    TRY(create_dirs(data_dir));
    const std::string text = config_file_text(config);
    auto saved = [&]() -> Status {
        TRY(keep_unreadable_aside(data_dir, log));
        remove_interrupted_config_saves(data_dir);
        return write_file_atomic(data_dir / kConfigFileName, text);
    }();
    if (!saved) return std::unexpected(std::move(saved).error().context("saving launcher settings"));
    return {};
}

std::optional<WithoutChoices> without_choices(std::string_view text) {
    auto config = parse_config(text);
    if (!config) return std::nullopt;
    WithoutChoices without;
    if (config->game_path) without.left_out.push_back({"game_path", *std::exchange(config->game_path, std::nullopt)});
    // A blank folder is the data folder, which the start looks at itself: no choice of anyone's.
    if (!utf8::trim(config->settings.game_dir).empty())
        without.left_out.push_back({"settings.game_dir", std::exchange(config->settings.game_dir, std::string())});
    if (without.left_out.empty()) return std::nullopt;
    without.text = config_file_text(*config);
    return without;
}

std::string left_out_text(const LeftOutChoice& choice) {
    // Another user may have written the value: a line break or a terminal's control sequence in it would
    // write lines of theirs into the launcher's message and its note.
    std::string value = choice.value;
    std::ranges::replace_if(
        value, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    // game_path is chosen in the console alone; the game folder in the window's Settings alone. The step leaves a
    // place for the player's own path: the value itself, ready to paste, would choose what another user wrote.
    const std::string step = choice.field == "game_path" ? std::string("MarvoltLauncher game <your game's path>")
                                                         : std::string("the Game folder in the launcher's Settings");
    return fmt::format("{} was {}: it is not used until you choose it again ({})", choice.field, value, step);
}

void upsert_profile(Config& config, Profile profile) {
    auto it = std::find_if(config.profiles.begin(), config.profiles.end(),
                           [&](const Profile& p) { return p.name == profile.name; });
    if (it != config.profiles.end()) *it = std::move(profile);
    else config.profiles.push_back(std::move(profile));
}

bool remove_profile(Config& config, std::string_view name) {
    const auto before = config.profiles.size();
    std::erase_if(config.profiles, [&](const Profile& p) { return p.name == name; });
    if (config.last && *config.last == name) config.last.reset();
    return config.profiles.size() < before;
}

std::string resolve_ms_client_id(const EnvReader& env, std::string_view configured_client_id) {
    if (auto value = env("MIREVANE_MS_CLIENT_ID"); value && utf8::is_valid(*value) && !utf8::trim(*value).empty())
        return *value;
    if (auto trimmed = utf8::trim(configured_client_id); !trimmed.empty()) return std::string(trimmed);
    return std::string(kBuiltInMsClientId);
}

}  // namespace mv::home
