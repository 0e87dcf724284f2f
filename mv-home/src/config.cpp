#include "mv/home/config.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "detail.hpp"

namespace mv::home {

using detail::something_exists;

namespace {

constexpr std::uint64_t kConfigReadLimit = 16ull << 20;

// Reads the fields of a record given either as an object (by key) or as an array (by position).
// `read_field(index, value)` stores one field; a field that is absent keeps its default unless
// `all_required` is set.
template <typename ReadField>
Status read_record(const Json& value, std::span<const std::string_view> keys, bool all_required,
                   std::string_view expected, ReadField&& read_field) {
    if (value.is_object()) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto it = value.find(std::string(keys[i]));
            if (it == value.end()) {
                if (all_required) return std::unexpected(json_missing_field(keys[i]));
                continue;
            }
            TRY(read_field(i, *it));
        }
        return {};
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        if (n > keys.size() || (all_required && n != keys.size()))
            return std::unexpected(json_invalid_length(n, expected));
        for (std::size_t i = 0; i < n; ++i) TRY(read_field(i, value[i]));
        return {};
    }
    return std::unexpected(json_type_error(value, expected));
}

constexpr std::string_view kProfileKeys[] = {"name", "server", "username", "online"};
constexpr std::string_view kConfigKeys[] = {"settings", "client_id", "game_path", "profiles", "last"};

// Moves an unreadable launcher.json out of the way of the save that would replace it.
Status keep_unreadable_aside(const fs::path& data_dir, const Log& log) {
    const fs::path path = data_dir / kConfigFileName;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return {};
    auto text = read_file(path, kConfigReadLimit);
    if (text && utf8::is_valid(*text) && parse_config(*text)) return {};
    const std::string date = format_log_date(log.clock()());
    fs::path aside;
    for (unsigned n = 1;; ++n) {
        aside = data_dir / fmt::format("launcher.unreadable-{}-{}.json", date, n);
        if (!something_exists(aside)) break;
    }
    fs::rename(path, aside, ec);
    if (ec) return std::unexpected(os_error(ec).context("keeping the unreadable {} aside", kConfigFileName));
    log.append(fmt::format("{} could not be read; kept it as {}", kConfigFileName, aside.filename().string()));
    return {};
}

}  // namespace

LauncherSettings default_settings() { return LauncherSettings{}; }

Json settings_to_json(const LauncherSettings& s) {
    Json j = Json::object();
    j["language"] = s.language;
    j["theme"] = s.theme;
    j["appearance"] = s.appearance;
    j["minimize_on_launch"] = s.minimize_on_launch;
    j["keep_in_background"] = s.keep_in_background;
    j["start_with_system"] = s.start_with_system;
    j["game_dir"] = s.game_dir;
    j["fullscreen"] = s.fullscreen;
    j["width"] = s.width;
    j["height"] = s.height;
    j["auto_updates"] = s.auto_updates;
    j["update_channel"] = s.update_channel;
    return j;
}

Json profile_to_json(const Profile& p) {
    Json j = Json::object();
    j["name"] = p.name;
    j["server"] = p.server;
    j["username"] = p.username;
    j["online"] = p.online;
    return j;
}

namespace {
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json config_to_json(const Config& c) {
    Json j = Json::object();
    j["settings"] = settings_to_json(c.settings);
    j["client_id"] = c.client_id;
    j["game_path"] = opt_text(c.game_path);
    Json profiles = Json::array();
    for (const auto& p : c.profiles) profiles.push_back(profile_to_json(p));
    j["profiles"] = std::move(profiles);
    j["last"] = opt_text(c.last);
    return j;
}

std::string config_file_text(const Config& config) { return to_pretty_json(config_to_json(config)); }

Result<LauncherSettings> settings_from_json(const Json& value) {
    LauncherSettings s;
    TRY(read_record(value, kSettingsKeys, false, "struct LauncherSettings",
                    [&](std::size_t i, const Json& v) -> Status {
                        switch (i) {
                            case 0: s.language = TRY(json_string(v)); break;
                            case 1: s.theme = TRY(json_string(v)); break;
                            case 2: s.appearance = TRY(json_string(v)); break;
                            case 3: s.minimize_on_launch = TRY(json_bool(v)); break;
                            case 4: s.keep_in_background = TRY(json_bool(v)); break;
                            case 5: s.start_with_system = TRY(json_bool(v)); break;
                            case 6: s.game_dir = TRY(json_string(v)); break;
                            case 7: s.fullscreen = TRY(json_bool(v)); break;
                            case 8: s.width = TRY(json_u32(v)); break;
                            case 9: s.height = TRY(json_u32(v)); break;
                            case 10: s.auto_updates = TRY(json_bool(v)); break;
                            case 11: s.update_channel = TRY(json_string(v)); break;
                        }
                        return {};
                    }));
    return s;
}

Result<Profile> profile_from_json(const Json& value) {
    Profile p;
    TRY(read_record(value, kProfileKeys, true, "struct Profile with 4 elements",
                    [&](std::size_t i, const Json& v) -> Status {
                        switch (i) {
                            case 0: p.name = TRY(json_string(v)); break;
                            case 1: p.server = TRY(json_string(v)); break;
                            case 2: p.username = TRY(json_string(v)); break;
                            case 3: p.online = TRY(json_bool(v)); break;
                        }
                        return {};
                    }));
    return p;
}

Result<Config> config_from_json(const Json& value) {
    Config c;
    TRY(read_record(value, kConfigKeys, false, "struct Config", [&](std::size_t i, const Json& v) -> Status {
        switch (i) {
            case 0: c.settings = TRY(settings_from_json(v)); break;
            case 1: c.client_id = TRY(json_string(v)); break;
            case 2: c.game_path = TRY(json_opt_string(v)); break;
            case 3:
                if (!v.is_array()) return std::unexpected(json_type_error(v, "a sequence"));
                for (const auto& p : v) c.profiles.push_back(TRY(profile_from_json(p)));
                break;
            case 4: c.last = TRY(json_opt_string(v)); break;
        }
        return {};
    }));
    return c;
}

Result<Config> parse_config(std::string_view text) {
    auto json = TRY(parse_json(text));
    return config_from_json(json);
}

void remove_duplicate_offline_profiles(Config& config) {
    const std::optional<std::string> last_as_read = config.last;
    std::vector<Profile> kept;
    for (auto& p : config.profiles) {
        const Profile* twin = nullptr;
        if (!p.online) {
            for (const auto& k : kept)
                if (!k.online && utf8::ascii_iequal(k.username, p.username)) {
                    twin = &k;
                    break;
                }
        }
        if (!twin) {
            kept.push_back(std::move(p));
            continue;
        }
        if (last_as_read && *last_as_read == p.name) config.last = twin->name;
    }
    config.profiles = std::move(kept);
}

Config load_config(const fs::path& data_dir) {
    auto text = read_file(data_dir / kConfigFileName, kConfigReadLimit);
    if (!text || !utf8::is_valid(*text)) return Config{};
    auto config = parse_config(*text);
    if (!config) return Config{};
    remove_duplicate_offline_profiles(*config);
    return std::move(*config);
}

Status save_config(const Config& config, const fs::path& data_dir, const Log& log) {
    TRY(create_dirs(data_dir));
    const std::string text = config_file_text(config);
    auto saved = [&]() -> Status {
        TRY(keep_unreadable_aside(data_dir, log));
        return write_file_atomic(data_dir / kConfigFileName, text);
    }();
    if (!saved) return std::unexpected(std::move(saved).error().context("saving launcher settings"));
    return {};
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
