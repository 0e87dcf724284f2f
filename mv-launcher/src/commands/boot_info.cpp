/*
 * Gathers what the page receives at boot, along with the helpers that produce it. boot_info_json
 * turns a BootInfo into a single JSON object. launcher_manages_game and ui_test_mode read the
 * config and the environment. find_game_exe chooses the game executable. path_text and log_tail
 * prepare paths and log text for display.
 */
#include "mv/launcher/commands/boot_info.hpp"

#include <system_error>

#include "mv/common/utf8.hpp"
#include "mv/release/release_key.hpp"
#ifdef _WIN32
#include "mv/common/win_path.hpp"
#endif

namespace mv::launcher {

namespace fs = std::filesystem;

Json boot_info_json(const BootInfo& b) {
    Json j = Json::object();
    j["version"] = release::launcher_version();
    j["first_run"] = b.first_run;
    j["settings"] = home::settings_to_json(b.settings);
    j["client_id"] = b.client_id;
    Json profiles = Json::array();
    for (const auto& p : b.profiles) profiles.push_back(home::profile_to_json(p));
    j["profiles"] = std::move(profiles);
    // A missing last entry is sent as an explicit JSON null rather than being left out.
    j["last"] = b.last ? Json(*b.last) : Json(nullptr);
    j["account"] = home::to_json(b.account);
    Json game = Json::object();
    game["present"] = b.game.present;
    game["exe"] = b.game.exe;
    game["manages"] = b.game.manages;
    game["minecraft"] = kMinecraftVersion;
    j["game"] = std::move(game);
    j["install"] = home::to_json(b.install);
    j["login"] = home::to_json(b.login);
    j["game_running"] = b.game_running;
    Json paths = Json::object();
    paths["home"] = b.paths.home;
    paths["logs"] = b.paths.logs;
    paths["game"] = b.paths.game;
    j["paths"] = std::move(paths);
    j["servers"] = server_list_json(b.servers);
    j["discord"] = b.discord;
    j["launcher_update"] = home::to_json(b.launcher_update);
    j["test_mode"] = b.test_mode;
    return j;
}

// The launcher manages the game only when no path is configured, MARVOLT_GAME_EXE is unset or
// empty, and MARVOLT_NO_UPDATE is unset. Setting MARVOLT_NO_UPDATE to an empty value still counts
// as set.
bool launcher_manages_game(const home::Config& config, const home::EnvReader& env) {
    if (config.game_path) return false;
    if (auto exe = env("MARVOLT_GAME_EXE"); exe && !exe->empty()) return false;
    return !env("MARVOLT_NO_UPDATE").has_value();
}

bool ui_test_mode(const home::EnvReader& env) { return env("MARVOLT_UI_SCREENSHOT").has_value(); }

namespace {

bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Compares the stem with an ASCII-only case fold: "MireVane.exe" matches, while "mirevane2.exe"
// fails the length check.
bool stem_is_legacy_client(const fs::path& p) {
    std::string stem = p.stem().string();
    constexpr std::string_view kLegacy = "mirevane";
    if (stem.size() != kLegacy.size()) return false;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        char c = stem[i] >= 'A' && stem[i] <= 'Z' ? static_cast<char>(stem[i] - 'A' + 'a') : stem[i];
        if (c != kLegacy[i]) return false;
    }
    return true;
}

}  // namespace

fs::path find_game_exe(const home::Config& config, const home::Layout& layout, const fs::path& launcher_exe) {
    static constexpr const char* kNames[] = {"Marvolt.exe", "marvolt.exe"};
    if (config.game_path) {
        fs::path configured(*config.game_path);
        // A configured path with the legacy stem is redirected to Marvolt.exe in the same folder
        // when that file exists. Otherwise the configured path is returned as it is, even if
        // nothing is there.
        if (stem_is_legacy_client(configured)) {
            fs::path beside = configured.parent_path() / kNames[0];
            if (is_plain_file(beside)) return beside;
        }
        return configured;
    }
    if (auto exe = layout.env()("MARVOLT_GAME_EXE"); exe && !exe->empty()) return fs::path(*exe);
    fs::path game = layout.game_dir();
    // Search order: the game folder first, then the launcher's own folder, trying the capitalised
    // name first in each.
    for (const char* name : kNames)
        if (is_plain_file(game / name)) return game / name;
    if (!launcher_exe.empty()) {
        fs::path folder = launcher_exe.parent_path();
        for (const char* name : kNames)
            if (is_plain_file(folder / name)) return folder / name;
    }
    // When nothing is found, returns game_dir/Marvolt.exe, which may not exist.
    return game / kNames[0];
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
    return win::narrow(path.native());
#else
    // Bytes that are not valid UTF-8 are replaced, so the result is always valid text.
    return utf8::replace_invalid(path.native());
#endif
}

std::string log_tail(std::string_view text, std::uint64_t lines) {
    // Zero lines is treated as one, and the count is capped at 1000.
    std::uint64_t keep = std::min<std::uint64_t>(lines == 0 ? 1 : lines, 1000);
    // Walk back from the end, counting line breaks, so only the kept part is touched.
    std::string_view body = text;
    if (body.ends_with('\n')) body.remove_suffix(1);
    // Only empty input returns here. Input of a single "\n" leaves an empty body and returns ""
    // further down.
    if (body.empty() && text.empty()) return {};
    std::size_t start = 0;
    std::uint64_t seen = 0;
    for (std::size_t i = body.size(); i > 0; --i) {
        if (body[i - 1] == '\n' && ++seen == keep) {
            start = i;
            break;
        }
    }
    std::string out;
    std::string_view kept = body.substr(start);
    out.reserve(kept.size());
    // A carriage return right before a line feed belongs to the break.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n') continue;
        out += kept[i];
    }
    // For text ending in "\r\n", only the '\n' was dropped, which leaves a trailing '\r' that the
    // loop kept. It goes here, so "a\r\n" yields "a".
    if (text.ends_with("\r\n") && out.ends_with('\r')) out.pop_back();
    return out;
}

}  // namespace mv::launcher
