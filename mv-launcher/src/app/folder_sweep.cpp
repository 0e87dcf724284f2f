#include "mv/launcher/app/folder_sweep.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ranges>

#include <fmt/format.h>

#include "mv/auth/account_file.hpp"
#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/content/refresh.hpp"
#include "mv/friends/identity.hpp"
#include "mv/game/game_job.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/launcher/app/start_folders.hpp"
#include "mv/platform/private_tree.hpp"
#include "mv/selfupdate/check.hpp"
#include "mv/selfupdate/state_file.hpp"
#include "mv/servers/server_list.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMigratedMarker = ".migrated";
constexpr std::string_view kFallbackKey = "protect.key";
// The folders whose once-over has begun and not ended: a start killed part-way leaves it, and the next start
// goes through them again, though they are private by then and would not be gone through otherwise.
constexpr std::string_view kSweepPending = "private-sweep.pending";
constexpr std::uint64_t kPendingLimit = 64 * 1024;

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
        kMigratedMarker,
        kFallbackKey,
        kSweepPending,
    };
    return std::ranges::find(kNames, name) != kNames.end();
}

bool is_launcher_temporary(std::string_view name) {
    if (auto parts = parse_temporary_name(name)) return written_by_launcher(parts->target_name);
    // The account's save ("auth.<pid>.tmp") and the server list's ("servers.json.tmp").
    if (name.starts_with("auth.") && name.ends_with(".tmp")) return true;
    return name == fmt::format("{}.tmp", servers::kServersFile);
}

bool kept_aside_by_launcher(std::string_view name) {
    return (name.starts_with("launcher.unreadable-") || name.starts_with("servers-unreadable-")) &&
           name.ends_with(".json");
}

// The folders a killed start left to go through, as the lines of the player's own record; only the
// launcher's folders count, whatever the record says.
std::vector<fs::path> pending_sweeps(const fs::path& record, const std::vector<fs::path>& own) {
    auto file = open_for_reading(record, Links::Refuse);
    if (!file) return {};
    auto mine = file->is_mine();
    if (!mine || !*mine) return {};
    std::string text;
    char buf[4096];
    for (;;) {
        auto n = file->read_some(buf, sizeof buf);
        if (!n || *n == 0 || text.size() + *n > kPendingLimit) break;
        text.append(buf, *n);
    }
    std::vector<fs::path> folders;
    for (const auto line : std::views::split(text, '\n')) {
        const fs::path folder(std::string_view(line.begin(), line.end()));
        if (std::ranges::find(own, folder) != own.end()) folders.push_back(folder);
    }
    return folders;
}

// Written in place, not renamed over: a start killed before the record stands would not go through the
// folders again.
void record_pending(const fs::path& record, const std::vector<fs::path>& folders) {
    std::string text;
    for (const auto& folder : folders) text += folder.string() + "\n";
    if (auto there = open_for_reading(record, Links::Refuse); there && !there->is_mine().value_or(false))
        (void)remove_leftover(record);
    auto file = open_in_place(record, Access::Write, 0600);
    if (!file || !file->is_mine().value_or(false)) return;
    if (!file->resize(0) || !file->write_all(text)) return;
    (void)file->close();
}

}  // namespace

bool launcher_file_at_top(std::string_view name) {
    return written_by_launcher(name) || is_launcher_temporary(name) || kept_aside_by_launcher(name);
}

void record_folders_to_sweep(const platform::EnvReader& env, std::span<const std::size_t> own_indices) {
    const home::Layout layout(env);
    const auto own = own_folders(layout, env);
    const fs::path record = layout.data_dir() / kSweepPending;
    std::vector<fs::path> folders = pending_sweeps(record, own);
    for (const std::size_t index : own_indices)
        if (index < own.size() && std::ranges::find(folders, own[index]) == folders.end())
            folders.push_back(own[index]);
    record_pending(record, folders);
}

std::vector<std::string> sweep_made_private(const platform::EnvReader& env, const platform::FolderTrust& trust) {
    const home::Layout layout(env);
    const auto own = own_folders(layout, env);
    // What the launcher fetches again goes; what the player made or chose is only set aside.
    const std::array refetched = {layout.game_dir(), layout.versions_dir(), layout.assets_dir(), layout.downloads_dir(),
                                  layout.cache_dir()};
    const fs::path record = layout.data_dir() / kSweepPending;
    std::vector<fs::path> folders = pending_sweeps(record, own);
    for (const std::size_t index : trust.made_private)
        if (index < own.size() && std::ranges::find(folders, own[index]) == folders.end())
            folders.push_back(own[index]);
    if (folders.empty()) return {};
    record_pending(record, folders);
    std::vector<std::string> lines;
    for (const fs::path& folder : folders) {
        platform::PrivateTree tree{.folder = folder};
        if (folder == layout.home_dir() || folder == layout.data_dir()) tree.at_top = launcher_file_at_top;
        else if (std::ranges::find(refetched, folder) != refetched.end()) tree.others = platform::OthersEntry::Remove;
        for (auto& line : platform::make_tree_private(tree)) lines.push_back(std::move(line));
    }
    (void)remove_leftover(record);
    return lines;
}

}  // namespace mv::launcher
