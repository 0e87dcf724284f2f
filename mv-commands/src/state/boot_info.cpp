/*
 * Builds the JSON the page reads at start-up from a gathered BootInfo, decides whether the UI runs
 * in screenshot test mode, and cuts a log text down to its last lines. boot_info_json only copies
 * fields, adding the launcher version and the fixed Minecraft version itself. log_tail works on
 * the text it is given and reads no file.
 */
#include "mv/commands/state/boot_info.hpp"

#include <algorithm>

#include "mv/release/release_key.hpp"

namespace mv::commands {

Json boot_info_json(const BootInfo& b) {
    Json j = Json::object();
    j["version"] = release::launcher_version();
    j["first_run"] = b.first_run;
    j["settings"] = home::settings_to_json(b.settings);
    j["client_id"] = b.client_id;
    Json profiles = Json::array();
    for (const auto& p : b.profiles) profiles.push_back(home::profile_to_json(p));
    j["profiles"] = std::move(profiles);
    // A missing last value is written as JSON null rather than left out, so the key is always
    // present.
    j["last"] = b.last ? Json(*b.last) : Json(nullptr);
    j["account"] = state::to_json(b.account);
    Json game = Json::object();
    game["present"] = b.game.present;
    game["repair"] = b.game.repair;
    game["exe"] = b.game.exe;
    game["manages"] = b.game.manages;
    game["minecraft"] = kMinecraftVersion;
    j["game"] = std::move(game);
    j["install"] = state::to_json(b.install);
    j["login"] = state::to_json(b.login);
    j["game_running"] = b.game_running;
    Json paths = Json::object();
    paths["home"] = b.paths.home;
    paths["logs"] = b.paths.logs;
    paths["game"] = b.paths.game;
    j["paths"] = std::move(paths);
    j["servers"] = servers::server_list_json(b.servers);
    j["discord"] = b.discord;
    j["launcher_update"] = state::to_json(b.launcher_update);
    j["test_mode"] = b.test_mode;
    return j;
}

// Only whether the variable is set counts; its value, even an empty one, is ignored.
bool ui_test_mode(const home::EnvReader& env) { return env("MARVOLT_UI_SCREENSHOT").has_value(); }

std::string log_tail(std::string_view text, std::uint64_t lines) {
    // Zero is read as one line, and anything above 1000 is capped at 1000.
    std::uint64_t keep = std::min<std::uint64_t>(lines == 0 ? 1 : lines, 1000);
    // Walk back from the end, counting line breaks, so only the kept part is touched.
    std::string_view body = text;
    // A final line break does not start an empty last line, so "a\nb\n" with 1 line gives "b".
    if (body.ends_with('\n')) body.remove_suffix(1);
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
    if (text.ends_with("\r\n") && out.ends_with('\r')) out.pop_back();
    return out;
}

}  // namespace mv::commands
