#include "mv/launcher/app/remade_rule.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <unordered_set>

#include <fmt/format.h>

#include "mv/assets/mojang_version.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/content/refresh.hpp"
#include "mv/friends/identity.hpp"
#include "mv/game/game_job.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/launcher/app/sweep_notes.hpp"
#include "mv/release/installed.hpp"
#include "mv/selfupdate/check.hpp"
#include "mv/selfupdate/state_file.hpp"
#include "mv/servers/server_list.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

bool written_by_launcher(std::string_view name) {
    static constexpr std::array kNames = {
        home::kConfigFileName,
        auth::kAuthFileName,
        friends::kIdentityFileName,
        servers::kServersFile,
        selfupdate::kStateFileName,
        content::kContentCacheFileName,
        game::kManifestFileName,
        game::kSignatureFileName,
        selfupdate::kManifestFileName,
        selfupdate::kSignatureFileName,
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

// The Mojang version files: "<id>/<id>.json" and "<id>/<id>.jar", with their part files, and the folder of
// each version.
platform::Remade remade_in_versions(std::string_view relative) {
    const auto parts = parts_of(relative);
    if (parts.size() == 1) return platform::Remade::Fetched;
    if (parts.size() != 2) return platform::Remade::No;
    const std::string json = fmt::format("{}.json", parts[0]);
    const std::string jar = fmt::format("{}.jar", parts[0]);
    return fetched_if(parts[1] == json || parts[1] == jar || part_file_of(parts[1], json) ||
                      part_file_of(parts[1], jar));
}

// The asset objects ("objects/<xx>/<hash>") and indexes ("indexes/<id>.json"), their part files, and the
// marker of what is complete.
platform::Remade remade_in_assets(std::string_view relative) {
    const auto parts = parts_of(relative);
    if (parts.front() == "objects") return fetched_if(parts.size() <= 3);
    if (parts.front() == "indexes") return fetched_if(parts.size() <= 2);
    return fetched_if(parts.size() == 1 && (parts.front() == assets::kCompleteMarkerName ||
                                            part_file_of(parts.front(), assets::kCompleteMarkerName)));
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
    if (folder == layout.versions_dir()) return remade_in_versions;
    if (folder == layout.assets_dir()) return remade_in_assets;
    // Partial downloads and staging; the caches the launcher fills (the web view's profile has its own rule).
    if (folder == layout.downloads_dir() || folder == layout.cache_dir())
        return [](std::string_view) { return platform::Remade::Fetched; };
    if (folder == layout.logs_dir()) return remade_in_logs;
    // What a write of the launcher's own files left under way.
    if (folder == layout.home_dir() || folder == layout.data_dir())
        return [](std::string_view name) {
            // The note of what was gone through is begun anew: a start without it goes through everything.
            return is_launcher_temporary_name(name) || name == kSweepDone ? platform::Remade::Begun
                                                                          : platform::Remade::No;
        };
    if (key && folder == key->parent_path())
        return [name = key->filename().string()](std::string_view entry) {
            const auto parts = parse_temporary_name(entry);
            return parts && parts->target_name == name ? platform::Remade::Begun : platform::Remade::No;
        };
    return {};
}

}  // namespace mv::launcher
