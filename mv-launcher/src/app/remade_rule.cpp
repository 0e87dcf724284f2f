#include "mv/launcher/app/remade_rule.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "mv/assets/mojang_version.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/common/others_access.hpp"
#include "mv/friends/identity.hpp"
#include "mv/game/ports.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/launcher/app/sweep_notes.hpp"
#include "mv/release/installed.hpp"
#include "mv/selfupdate/state_file.hpp"
#include "mv/servers/server_list.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

bool written_by_launcher(std::string_view name) {
    static constexpr std::array kNames = {
        home::kConfigFileName,
        home::kRefusedProgramsName,
        home::kCheckedProgramName,
        auth::kAuthFileName,
        friends::kIdentityFileName,
        servers::kServersFile,
        selfupdate::kStateFileName,
        home::kMigrationMarker,
        kFallbackKeyName,
        kSweepPending,
        kSweepDone,
    };
    return std::ranges::find(kNames, name) != kNames.end();
}

bool is_launcher_temporary_name(std::string_view name) {
    if (auto parts = parse_temporary_name(name)) return written_by_launcher(parts->target_name);
    // The account's save ("auth.<pid>.tmp") and the server list's ("servers.json.tmp").
    if (name.starts_with("auth.") && name.ends_with(".tmp")) return true;
    return name == fmt::format("{}.tmp", servers::kServersFile);
}

bool kept_aside_by_launcher(std::string_view name) {
    return (name.starts_with("launcher.unreadable-") || name.starts_with("servers-unreadable-")) &&
           name.ends_with(".json");
}

std::vector<std::string_view> parts_of(std::string_view relative) {
    std::vector<std::string_view> parts;
    for (const auto part : std::views::split(relative, '/')) parts.emplace_back(part.begin(), part.end());
    return parts;
}

// "<target>.<pid>.part": what a download or a write through a part file of the Mojang data leaves while under
// way, or after a kill.
bool part_file_of(std::string_view name, std::string_view target) {
    constexpr std::string_view kPart = ".part";
    if (name.size() <= target.size() + 1 + kPart.size() || !name.starts_with(target) || name[target.size()] != '.' ||
        !name.ends_with(kPart))
        return false;
    return parse_pid_field(name.substr(target.size() + 1, name.size() - target.size() - 1 - kPart.size())).has_value();
}

// "<name>.old-<digits>": what an installation moved aside, which the next one removes.
bool moved_aside_by_install(std::string_view name) {
    const auto at = name.rfind(".old-");
    return at != std::string_view::npos && at + 5 < name.size() &&
           name.substr(at + 5).find_first_not_of("0123456789") == std::string_view::npos;
}

platform::Remade fetched_if(bool fetched) { return fetched ? platform::Remade::Fetched : platform::Remade::No; }

// The Mojang versions the launcher installs: its own, and the one the installed release's signed record names.
// Any other version (a mod loader's, one an older release used) is nothing the launcher fetches again.
std::unordered_set<std::string> launcher_versions(const home::Layout& layout, const release::ReleaseKey& key) {
    std::unordered_set<std::string> ids{std::string(game::kDefaultMinecraft)};
    if (auto installed = release::read_installed_manifest(layout.game_dir(), key);
        installed && assets::is_safe_identifier(installed->manifest.minecraft))
        ids.insert(std::move(installed->manifest.minecraft));
    return ids;
}

// The asset index a version's description names, read from the description only where it is the player's own
// file that nobody else could write: what another user wrote there would choose which of the player's files in
// `assets/indexes` count as the launcher's.
std::optional<std::string> index_named_by(const fs::path& description) {
    auto file = open_for_reading(description, Links::Refuse);
    if (!file) return std::nullopt;
#ifndef _WIN32
    const auto mine = file->is_mine();
    if (!mine || !*mine) return std::nullopt;
    const auto access = others_access(file->fd(), Reach::Write);
    if (!access || access->write) return std::nullopt;
#endif
    const auto text = read_file(*file, assets::kDescriptionLimit);
    if (!text) return std::nullopt;
    const auto json = parse_json(*text);
    if (!json) return std::nullopt;
    auto downloads = assets::parse_version_downloads(*json);
    if (!downloads) return std::nullopt;
    return std::move(downloads->index_id);
}

// One of `names`, or the part file of one while it is written.
bool named_or_part_of(std::string_view name, const std::unordered_set<std::string>& names) {
    return names.contains(std::string(name)) ||
           std::ranges::any_of(names, [&](const std::string& target) { return part_file_of(name, target); });
}

// The launcher's versions: the folder of each, with its "<id>.json" and "<id>.jar" and their part files.
// The launcher writes nothing else there.
std::function<platform::Remade(std::string_view)> remade_in_versions(std::unordered_set<std::string> ids) {
    return [ids = std::move(ids)](std::string_view relative) {
        const auto parts = parts_of(relative);
        if (!ids.contains(std::string(parts.front())) || parts.size() > 2) return platform::Remade::No;
        if (parts.size() == 1) return platform::Remade::Fetched;
        const std::unordered_set<std::string> files{fmt::format("{}.json", parts[0]), fmt::format("{}.jar", parts[0])};
        return fetched_if(named_or_part_of(parts[1], files));
    };
}

// The asset objects ("objects/<xx>/<hash>": named by their content, which each job checks), the indexes the
// launcher's versions name ("indexes/<index id>.json"), their part files, and the marker of what is complete.
std::function<platform::Remade(std::string_view)> remade_in_assets(const home::Layout& layout,
                                                                   const std::unordered_set<std::string>& ids) {
    std::unordered_set<std::string> indexes;
    const assets::MojangFolders folders{layout.versions_dir(), layout.assets_dir()};
    for (const auto& id : ids)
        if (auto index = index_named_by(assets::version_json_path(folders, id)))
            indexes.insert(fmt::format("{}.json", *index));
    return [indexes = std::move(indexes)](std::string_view relative) {
        const auto parts = parts_of(relative);
        if (parts.front() == "objects") return fetched_if(parts.size() <= 3);
        if (parts.front() == "indexes")
            return fetched_if(parts.size() == 1 || (parts.size() == 2 && named_or_part_of(parts[1], indexes)));
        return fetched_if(parts.size() == 1 && (parts.front() == assets::kCompleteMarkerName ||
                                                part_file_of(parts.front(), assets::kCompleteMarkerName)));
    };
}

// The installed release's files as its signed record names them, the folders on their way, the record itself
// and what an installation leaves under way. A record that does not verify names nothing: what is there may
// be anybody's.
std::function<platform::Remade(std::string_view)> remade_in_game(const fs::path& game, const release::ReleaseKey& key) {
    std::unordered_set<std::string> release;
    for (const std::string_view name :
         {release::kInstalledManifestName, release::kInstalledSignatureName, release::kInstallingMarkerName})
        release.emplace(name);
    // The record's names while it is written (each with its last extension made "tmp").
    release.insert(fs::path(release::kInstalledManifestName).replace_extension("tmp").string());
    release.insert(fs::path(release::kInstalledSignatureName).replace_extension("tmp").string());
    if (const auto installed = release::read_installed_manifest(game, key))
        for (const auto& file : installed->manifest.files)
            for (fs::path at = fs::path(file.path).lexically_normal(); !at.empty(); at = at.parent_path())
                if (!release.insert(at.generic_string()).second) break;
    return [release = std::move(release)](std::string_view relative) {
        const auto name = relative.substr(relative.rfind('/') + 1);
        return fetched_if(release.contains(std::string(relative)) || moved_aside_by_install(name));
    };
}

// The log and its rotated files ("2026-12-15-launcher-1.log"): written, never read back.
platform::Remade remade_in_logs(std::string_view relative) {
    const std::string stem = fs::path(home::kLogFileName).stem().string();
    const bool log =
        relative == home::kLogFileName ||
        (relative.ends_with(".log") && relative.find(fmt::format("-{}-", stem)) != std::string_view::npos &&
         relative.find('/') == std::string_view::npos);
    return log ? platform::Remade::Begun : platform::Remade::No;
}

}  // namespace

bool is_launcher_temporary(std::string_view name) { return is_launcher_temporary_name(name); }

bool launcher_file_at_top(std::string_view name) {
    return written_by_launcher(name) || is_launcher_temporary_name(name) || kept_aside_by_launcher(name);
}

std::function<platform::Remade(std::string_view)> remade_rule(const home::Layout& layout, const fs::path& folder,
                                                              const std::optional<fs::path>& key,
                                                              const release::ReleaseKey& release_key) {
    if (folder == layout.game_dir()) return remade_in_game(folder, release_key);
    if (folder == layout.versions_dir()) return remade_in_versions(launcher_versions(layout, release_key));
    if (folder == layout.assets_dir()) return remade_in_assets(layout, launcher_versions(layout, release_key));
    // Partial downloads and staging; the caches the launcher fills (the web view's profile has its own rule).
    if (folder == layout.downloads_dir() || folder == layout.cache_dir())
        return [](std::string_view) { return platform::Remade::Fetched; };
    if (folder == layout.logs_dir()) return remade_in_logs;
    // What a write of the launcher's own files left under way.
    if (folder == layout.home_dir() || folder == layout.data_dir())
        return [home = folder == layout.home_dir()](std::string_view name) {
            // The note of what was gone through is begun anew: a start without it goes through everything. So is
            // the self-update's record: without it the next check learns the installed build again, while one
            // another user wrote could keep every update away.
            const bool begun = is_launcher_temporary_name(name) || name == kSweepDone || name == kGameLockName ||
                               name == home::kCheckedProgramName || (home && name == selfupdate::kStateFileName);
            return begun ? platform::Remade::Begun : platform::Remade::No;
        };
    if (key && folder == key->parent_path())
        return [name = key->filename().string()](std::string_view entry) {
            const auto parts = parse_temporary_name(entry);
            return parts && parts->target_name == name ? platform::Remade::Begun : platform::Remade::No;
        };
    return {};
}

std::vector<std::string> release_code(const fs::path& game, const release::ReleaseKey& key) {
    // Every file the record names: what runs or is loaded as code cannot be told by its name (".pyc",
    // ".class", a library or a program without an extension), and each is the release's to place anew.
    std::vector<std::string> code;
    const auto installed = release::read_installed_manifest(game, key);
    if (!installed) return code;
    for (const auto& file : installed->manifest.files)
        code.push_back(fs::path(file.path).lexically_normal().generic_string());
    return code;
}

std::string fetched_again_by(const home::Layout& layout, const fs::path& folder) {
    if (folder != layout.game_dir()) return {};
    return "MarvoltLauncher install (or Install or Repair in the launcher's window) places it anew";
}

}  // namespace mv::launcher
