#include "mv/launcher/app/folder_sweep.hpp"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ranges>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
// What the once-overs of this build have done for good: the walk's version, then the folders on a file system
// that keeps no modes, each gone through once already (nothing there could change since that helps).
constexpr std::string_view kSweepDone = "private-sweep.done";
// Raised when a build must go through every launcher folder once more, whatever an older build left: this one
// holds to what its look saw from the look to the once-over, while older builds narrowed folders in place and
// what they held may have been written since through a descriptor another user kept.
constexpr std::string_view kWalkVersion = "walk 2";
constexpr std::string_view kNoModesMark = "keeps no modes: ";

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
        kSweepDone,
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

// The lines of one of the player's own records, or nothing where there is none of theirs.
std::vector<std::string> record_lines(const fs::path& record) {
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
    std::vector<std::string> lines;
    for (const auto line : std::views::split(text, '\n'))
        lines.emplace_back(std::string_view(line.begin(), line.end()));
    return lines;
}

// The folders a killed start left to go through, as the lines of the player's own record; only the
// launcher's folders count, whatever the record says.
std::vector<fs::path> pending_sweeps(const fs::path& record, const std::vector<fs::path>& own) {
    std::vector<fs::path> folders;
    for (const auto& line : record_lines(record)) {
        const fs::path folder(line);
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

// Where the records are kept: the data folder, else, where the player made it read-only, the key's folder
// (private to the player as well, and closed by the same start), so that a kill between the closing and the
// once-over is finished by the next start there too.
std::vector<fs::path> record_folders(const home::Layout& layout, const platform::EnvReader& env) {
    std::vector<fs::path> folders{layout.data_dir()};
#ifndef _WIN32
    if (auto key = platform::default_protection_key_file(env); key && key->parent_path() != layout.data_dir())
        folders.push_back(key->parent_path());
#else
    (void)env;
#endif
    return folders;
}

bool cannot_keep_anything(const Error& error) {
    const int err = error.detail();
    return err == EACCES || err == EPERM || err == EROFS;
}

// What the record of done once-overs says.
struct SweepDone {
    bool this_walk = false;          // this build's walk went through every folder once
    std::vector<fs::path> no_modes;  // folders on a file system that keeps no modes, gone through once
};

SweepDone sweep_done(const std::vector<fs::path>& places) {
    SweepDone done;
    for (const auto& place : places) {
        const auto lines = record_lines(place / kSweepDone);
        if (lines.empty() || lines.front() != kWalkVersion) continue;
        done.this_walk = true;
        for (const auto& line : lines)
            if (line.starts_with(kNoModesMark)) done.no_modes.emplace_back(line.substr(kNoModesMark.size()));
        break;
    }
    return done;
}

// Whether a folder that keeps no modes has been gone through once: itself, or the folder it lies in, which
// others could not add to since (a fixed folder the launcher made after that once-over holds only its own).
bool gone_through_once(const SweepDone& done, const fs::path& folder) {
    return std::ranges::find(done.no_modes, folder) != done.no_modes.end() ||
           std::ranges::find(done.no_modes, folder.parent_path()) != done.no_modes.end();
}

// Written whole, in the first of `places` that keeps it; a folder that keeps nothing leaves it to the next
// start, which then goes through the folders once more.
void note_sweep_done(const std::vector<fs::path>& places, const SweepDone& done) {
    std::string text = std::string(kWalkVersion) + "\n";
    for (const auto& folder : done.no_modes) text += std::string(kNoModesMark) + folder.string() + "\n";
    for (const auto& place : places) {
        // A first start makes the data folder here, as the record does: what it holds from now on is this
        // build's doing.
        auto written = create_dirs(place);
        if (written) written = write_file_atomic(place / kSweepDone, text, 0600);
        if (written || !cannot_keep_anything(written.error())) return;
    }
}

#ifndef _WIN32
// On a file system that keeps no modes nothing makes a file there the player's alone: a secret that others
// could read there stops the start, with what would keep it theirs. `auth.json` is no secret of its own while
// the key that seals it is one nobody else can read.
std::optional<Error> secrets_others_could_read(const home::Layout& layout, const platform::EnvReader& env,
                                               const std::vector<fs::path>& own, const platform::FolderTrust& trust) {
    const auto key = platform::default_protection_key_file(env);
    struct stat key_st {};
    const bool key_sealed = key && ::lstat(key->c_str(), &key_st) == 0 && S_ISREG(key_st.st_mode) &&
                            key_st.st_uid == ::geteuid() && (key_st.st_mode & 077) == 0;
    std::string text;
    for (const std::size_t index : trust.keeps_no_modes) {
        if (index >= own.size() || index >= trust.held.size() || !trust.held[index]) continue;
        const fs::path& folder = own[index];
        std::vector<std::string> secrets;
        std::string mover;
        if (folder == layout.data_dir()) {
            if (!key_sealed) secrets.emplace_back(auth::kAuthFileName);
            secrets.emplace_back(kFallbackKey);
            mover = std::string(home::kDataDirEnv);
        }
        if (folder == layout.home_dir() || folder == layout.data_dir()) {
            secrets.emplace_back(friends::kIdentityFileName);
            if (mover.empty()) mover = std::string(home::kHomeEnv);
        }
        if (key && folder == key->parent_path()) {
            secrets.push_back(key->filename().string());
            mover = "XDG_CONFIG_HOME";
        }
        for (const auto& name : secrets) {
            struct stat st {};
            if (::fstatat(trust.held[index]->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode) || (st.st_mode & 044) == 0)
                continue;
            if (!text.empty()) text += "\n";
            text += fmt::format(
                "{} holds a secret that others may read (mode {:04o}), and the file system there keeps no modes, "
                "so no change of mode makes it yours alone. {} Alternatively, set {} to a folder of yours on a file "
                "system that keeps modes.",
                (folder / name).string(), st.st_mode & 07777, platform::keep_modes_advice(folder), mover);
        }
    }
    if (text.empty()) return std::nullopt;
    return Error("The launcher cannot start: " + text);
}
#endif

// Beyond this many entries that stay in use, the refusal counts the rest.
constexpr std::size_t kStuckNamed = 20;

}  // namespace

bool launcher_file_at_top(std::string_view name) {
    return written_by_launcher(name) || is_launcher_temporary(name) || kept_aside_by_launcher(name);
}

Status record_folders_to_sweep(const platform::EnvReader& env, std::span<const std::size_t> own_indices) {
    const home::Layout layout(env);
    const auto own = own_folders(layout, env);
    const auto places = record_folders(layout, env);
    // A folder that keeps no modes and was gone through once is not closed by any start: nothing to record.
    const SweepDone done = sweep_done(places);
    std::vector<std::size_t> closing;
    for (const std::size_t index : own_indices)
        if (index < own.size() && !gone_through_once(done, own[index])) closing.push_back(index);
    if (closing.empty()) return {};
    for (const auto& place : places) {
        const fs::path record = place / kSweepPending;
        auto pending = pending_with(record, own, closing);
        if (pending.recorded) return {};
        // A data folder the player made read-only (or one on a read-only file system) keeps nothing, a record
        // included: the key's folder keeps it then. A full disk or a failing one is passing, and the start
        // waits for it.
        if (cannot_keep_anything(pending.recorded.error())) continue;
        return fail(
            "The launcher cannot start: it could not note in {} which of its folders it still has to go "
            "through before closing them ({}). Nothing was changed. Make room on the disk, then start again.",
            record.string(), pending.recorded.error().display());
    }
    // Nowhere to keep it: this start goes through the folders all the same.
    return {};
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
    const auto places = record_folders(layout, env);
    SweepDone done = sweep_done(places);
    const bool first_of_this_walk = !done.this_walk;
    // Recorded before the closing already: what this start goes through does not depend on a second write.
    std::vector<fs::path> folders;
    const auto add = [&](const fs::path& folder) {
        if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
    };
    for (const auto& place : places)
        for (const auto& folder : pending_sweeps(place / kSweepPending, own)) add(folder);
    for (const std::size_t index : trust.made_private)
        if (index < own.size()) add(own[index]);
    bool done_changed = first_of_this_walk;
    for (const std::size_t index : trust.keeps_no_modes) {
        if (index >= own.size() || gone_through_once(done, own[index])) continue;
        add(own[index]);
        done.no_modes.push_back(own[index]);
        done_changed = true;
    }
#ifndef _WIN32
    // The first start of this build goes through every folder of the player's once, whatever an older build
    // left private.
    for (std::size_t index = 0; first_of_this_walk && index < own.size() && index < trust.held.size(); ++index) {
        struct stat st {};
        if (trust.held[index] && ::fstat(trust.held[index]->fd(), &st) == 0 && st.st_uid == ::geteuid())
            add(own[index]);
    }
    if (auto refused = secrets_others_could_read(layout, env, own, trust)) return std::unexpected(std::move(*refused));
#endif
    if (folders.empty()) {
        if (done_changed) note_sweep_done(places, done);
        return std::vector<std::string>{};
    }
#ifndef _WIN32
    const auto key = platform::default_protection_key_file(env);
#else
    // The system keeps the key there (DPAPI); no file of the launcher's holds it.
    const Result<fs::path> key = std::unexpected(Error("no key file"));
#endif
    std::vector<std::string> lines;
    std::vector<std::string> stuck;
    for (const fs::path& folder : folders) {
        // Only through the folder the look held: one it did not hold (gone since) has nothing to go through.
        const auto index = static_cast<std::size_t>(std::ranges::find(own, folder) - own.begin());
        if (index >= trust.held.size() || !trust.held[index]) continue;
        platform::PrivateTree tree{.folder = folder};
        tree.held = trust.held[index]->fd();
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
        const fs::path record = places.front() / kSweepPending;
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
    for (const auto& place : places) (void)remove_leftover(place / kSweepPending);
    if (done_changed) note_sweep_done(places, done);
    return lines;
}

}  // namespace mv::launcher
