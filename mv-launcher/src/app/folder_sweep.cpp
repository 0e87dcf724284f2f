#include "mv/launcher/app/folder_sweep.hpp"

#include <algorithm>
#include <cerrno>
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
#include "mv/launcher/app/windows.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/leftovers.hpp"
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

// Written whole under a temporary name and renamed over: whatever a kill interrupts, the record that stands is
// the one before or the one after, never an empty or partly written one.
Status record_pending(const fs::path& record, const std::vector<fs::path>& folders) {
    std::string text;
    for (const auto& folder : folders) text += folder.string() + "\n";
    // A data folder not made yet (one of its own variable's) is made now: the record must stand before the
    // home folders are closed.
    TRY(create_dirs(record.parent_path()));
    // What a start killed while it wrote the record left under a temporary name.
    platform::remove_interrupted_writes(record.parent_path(),
                                        [](std::string_view target) { return target == kSweepPending; });
    return write_file_atomic(record, text, 0600);
}

struct Pending {
    std::vector<fs::path> folders;
    Status recorded;
};

// The folders still to go through, `adding` among them; the record is written only when it gains one.
Pending pending_with(const fs::path& record, const std::vector<fs::path>& own, std::span<const std::size_t> adding) {
    Pending pending{pending_sweeps(record, own), {}};
    const std::size_t recorded = pending.folders.size();
    for (const std::size_t index : adding)
        if (index < own.size() && std::ranges::find(pending.folders, own[index]) == pending.folders.end())
            pending.folders.push_back(own[index]);
    if (pending.folders.size() != recorded) pending.recorded = record_pending(record, pending.folders);
    return pending;
}

// Beyond this many entries that stay in use, the refusal counts the rest.
constexpr std::size_t kStuckNamed = 20;

}  // namespace

bool launcher_file_at_top(std::string_view name) {
    return written_by_launcher(name) || is_launcher_temporary(name) || kept_aside_by_launcher(name);
}

Status record_folders_to_sweep(const platform::EnvReader& env, std::span<const std::size_t> own_indices) {
    const home::Layout layout(env);
    const fs::path record = layout.data_dir() / kSweepPending;
    auto pending = pending_with(record, own_folders(layout, env), own_indices);
    if (pending.recorded) return {};
    // A data folder the player made read-only (or one on a read-only file system) keeps nothing, a record
    // included: this start goes through the folders all the same. A full disk or a failing one is passing,
    // and the start waits for it.
    if (const int err = pending.recorded.error().detail(); err == EACCES || err == EPERM || err == EROFS) return {};
    return fail(
        "The launcher cannot start: it could not note in {} which of its folders it still has to go "
        "through before closing them ({}). Nothing was changed. Make room on the disk, then start again.",
        record.string(), pending.recorded.error().display());
}

bool sweep_pending(const platform::EnvReader& env) {
    const home::Layout layout(env);
    return !pending_sweeps(layout.data_dir() / kSweepPending, own_folders(layout, env)).empty();
}

Result<std::vector<std::string>> sweep_made_private(const platform::EnvReader& env,
                                                    const platform::FolderTrust& trust) {
    const home::Layout layout(env);
    const auto own = own_folders(layout, env);
    // What the launcher fetches again goes; what the player made or chose is only set aside.
    const std::array refetched = {layout.game_dir(), layout.versions_dir(), layout.assets_dir(), layout.downloads_dir(),
                                  layout.cache_dir()};
    const fs::path record = layout.data_dir() / kSweepPending;
    // Recorded before the closing already: what this start goes through does not depend on a second write.
    const std::vector<fs::path> folders = pending_with(record, own, trust.made_private).folders;
    if (folders.empty()) return std::vector<std::string>{};
#ifndef _WIN32
    const auto key = platform::default_protection_key_file(env);
#else
    // The system keeps the key there (DPAPI); no file of the launcher's holds it.
    const Result<fs::path> key = std::unexpected(Error("no key file"));
#endif
    std::vector<std::string> lines;
    std::vector<std::string> stuck;
    for (const fs::path& folder : folders) {
        platform::PrivateTree tree{.folder = folder};
        if (folder == layout.home_dir() || folder == layout.data_dir()) tree.at_top = launcher_file_at_top;
        else if (std::ranges::find(refetched, folder) != refetched.end()) tree.others = platform::OthersEntry::Remove;
        if (folder == layout.data_dir())
            tree.secrets = {std::string(auth::kAuthFileName), std::string(kFallbackKey),
                            std::string(friends::kIdentityFileName)};
        if (key && folder == key->parent_path()) tree.secrets.push_back(key->filename().string());
            // The web view's profile with its cookie store: the web view makes it anew.
#ifndef _WIN32
        // (Windows builds the console tool alone, which has no web view; nothing is walked there either.)
        if (folder == layout.cache_dir()) tree.renewed = {webview_profile_dir(layout).filename().string()};
#endif
        auto report = platform::make_tree_private(tree);
        for (auto& line : report.lines) lines.push_back(std::move(line));
        for (auto& entry : report.stuck) stuck.push_back(std::move(entry));
    }
    if (!stuck.empty()) {
        // The record stays, so that the next start goes through these folders again; one that could not be
        // written before the folders were closed (a full disk) is tried once more.
        if (pending_sweeps(record, own).size() < folders.size()) (void)record_pending(record, folders);
        std::string text =
            "The launcher cannot start: what others could reach in its folders cannot be taken out of use:";
        for (std::size_t i = 0; i < stuck.size() && i < kStuckNamed; ++i) text += "\n  " + stuck[i];
        if (stuck.size() > kStuckNamed) text += fmt::format("\n  ... and {} more", stuck.size() - kStuckNamed);
        text += "\nMove or remove each of them (or make room on the disk), then start again.";
        // The log is not opened for a start that goes no further: what was done meanwhile is told here.
        if (!lines.empty()) text += "\nMeanwhile:";
        for (std::size_t i = 0; i < lines.size() && i < kStuckNamed; ++i) text += "\n  " + lines[i];
        if (lines.size() > kStuckNamed) text += fmt::format("\n  ... and {} more", lines.size() - kStuckNamed);
        return std::unexpected(Error(std::move(text)));
    }
    (void)remove_leftover(record);
    return lines;
}

}  // namespace mv::launcher
