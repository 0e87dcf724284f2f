#include "mv/launcher/app/folder_sweep.hpp"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ranges>
#include <unordered_set>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "mv/assets/mojang_version.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/content/refresh.hpp"
#include "mv/friends/identity.hpp"
#include "mv/game/game_job.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/launcher/app/start_folders.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/leftovers.hpp"
#include "mv/platform/private_tree.hpp"
#include "mv/release/installed.hpp"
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
        home::kRefusedProgramsName,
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

// The lines of one of the player's own records, or nothing where there is none of theirs. A record others could
// write says nothing either: what it holds may be theirs, and without it the start does more, never less.
std::vector<std::string> record_lines(const fs::path& record) {
    auto file = open_for_reading(record, Links::Refuse);
    if (!file) return {};
    auto mine = file->is_mine();
    if (!mine || !*mine) return {};
#ifndef _WIN32
    const auto access = others_access(file->fd(), Reach::Write);
    if (!access || access->write) return {};
#endif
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

// What a start killed while it wrote one of its records left under a temporary name.
void remove_interrupted_records(const fs::path& place) {
    platform::remove_interrupted_writes(
        place, [](std::string_view target) { return target == kSweepPending || target == kSweepDone; });
}

// Written whole under a temporary name and renamed over: whatever a kill interrupts, the record that stands is
// the one before or the one after, never an empty or partly written one.
Status record_pending(const fs::path& record, const std::vector<fs::path>& folders) {
    std::string text;
    for (const auto& folder : folders) text += folder.string() + "\n";
    // A data folder not made yet (one of its own variable's) is made now: the record must stand before the
    // home folders are closed.
    TRY(create_dirs(record.parent_path()));
    remove_interrupted_records(record.parent_path());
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
        if (written) {
            remove_interrupted_records(place);
            written = write_file_atomic(place / kSweepDone, text, 0600);
        }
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

// Whether `path` is `folder` or lies below it (both absolute, as the launcher's folders are).
bool is_within(const fs::path& path, const fs::path& folder) {
    const fs::path rest = path.lexically_relative(folder);
    return !rest.empty() && *rest.begin() != "..";
}

// Quoted for a shell where it needs to be.
std::string for_shell(const std::string& path) {
    if (!path.empty() &&
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%=") ==
            std::string::npos)
        return path;
    std::string quoted = "'";
    for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The one command that makes the player's open files theirs alone: chmod -R go-w on the smallest folder
// holding those of one of the fixed folders, and on each file at the top of the home or data folder by its
// own name (those folders hold the player's other business too).
std::string fix_for(const std::vector<std::pair<fs::path, std::vector<platform::OpenFile>>>& open_by_folder,
                    const home::Layout& layout) {
    std::vector<fs::path> operands;
    for (const auto& [folder, files] : open_by_folder) {
        if (folder == layout.home_dir() || folder == layout.data_dir()) {
            for (const auto& file : files) operands.emplace_back(file.path);
            continue;
        }
        fs::path common = fs::path(files.front().path).parent_path();
        for (const auto& file : files)
            while (!is_within(file.path, common) && common != folder) common = common.parent_path();
        operands.push_back(common);
    }
    std::ranges::sort(operands);
    std::string command = "chmod -R go-w";
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const bool inside_another = std::ranges::any_of(
            operands, [&](const fs::path& other) { return other != operands[i] && is_within(operands[i], other); });
        if ((i == 0 || operands[i] != operands[i - 1]) && !inside_another)
            command += " " + for_shell(operands[i].string());
    }
    return command;
}

void add_lines(std::string& text, const std::vector<std::string>& lines, std::string_view indent = "  ") {
    for (std::size_t i = 0; i < lines.size() && i < kStuckNamed; ++i) text += fmt::format("\n{}{}", indent, lines[i]);
    if (lines.size() > kStuckNamed) text += fmt::format("\n{}... and {} more", indent, lines.size() - kStuckNamed);
}

// Why the start goes no further: the player's files that others could write, with the command that makes
// them theirs, and what could not be taken out of use; then what was done meanwhile, as the log is not
// opened for a start that goes no further.
Error refusal(const std::vector<std::pair<fs::path, std::vector<platform::OpenFile>>>& open_by_folder,
              const std::vector<std::string>& stuck, const std::vector<std::string>& lines,
              const home::Layout& layout) {
    std::string text = "The launcher cannot start.";
    if (!open_by_folder.empty()) {
        std::vector<std::string> paths;
        bool access_list = false;
        for (const auto& [folder, files] : open_by_folder)
            for (const auto& file : files) {
                paths.push_back(file.path);
                access_list = access_list || file.through_access_list;
            }
        text += " Other users could write these files of yours in its folders, so what they hold may not be yours:";
        add_lines(text, paths);
        text += fmt::format(
            "\nNone of them was moved or removed. If another user may have changed them, look at them or move "
            "them away first. Then make them yours alone with\n  {}\nand start again.",
            fix_for(open_by_folder, layout));
        if (access_list)
            text +=
                " That also takes the write that access lists give; setfacl -R -b on the same names takes "
                "their entries off altogether.";
    }
    if (!stuck.empty()) {
        text += " What others could reach in its folders cannot be taken out of use:";
        add_lines(text, stuck);
        text += "\nMove or remove each of them (or make room on the disk), then start again.";
    }
    if (!lines.empty()) text += "\nMeanwhile:";
    add_lines(text, lines);
    return Error(std::move(text));
}

#ifndef _WIN32
// A key that others could read opens whatever was sealed under it for them too: a new key of new random bytes
// takes its place, and where it is the key that seals the account, the account is sealed again under it
// (written whole before the key takes its name; see auth::seal_again). The line for the log.
Result<std::string> renew_key(const fs::path& key, const fs::path& key_in_use, const fs::path& account) {
    auto fresh = TRY(platform::NewUserKey::make(key));
    const std::string renewed = fmt::format(
        "gave the protection key {} new random bytes, as others could read it or it had a second name: the old "
        "key opens nothing written from now on",
        key.string());
    if (key != key_in_use) {
        TRY(fresh->put_in_place());
        return fmt::format("{}; the launcher seals nothing under this one", renewed);
    }
    // Read as it stands: a key made private before a kill would pass for one nobody else read at the next start.
    auto old = platform::key_as_it_stands(key);
    bool sealed = false;
    if (old) sealed = TRY(auth::seal_again(account, **old, *fresh, [&] { return fresh->put_in_place(); }));
    else TRY(fresh->put_in_place());  // A damaged key opens nothing that a new one could.
    if (!sealed) return fmt::format("{}; no account was sealed under it", renewed);
    return fmt::format("{}; {} is sealed again under the new key and the account stays signed in", renewed,
                       account.string());
}
#endif

}  // namespace

bool launcher_file_at_top(std::string_view name) {
    return written_by_launcher(name) || is_launcher_temporary(name) || kept_aside_by_launcher(name);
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
            return is_launcher_temporary(name) || name == kSweepDone ? platform::Remade::Begun : platform::Remade::No;
        };
    if (key && folder == key->parent_path())
        return [name = key->filename().string()](std::string_view entry) {
            const auto parts = parse_temporary_name(entry);
            return parts && parts->target_name == name ? platform::Remade::Begun : platform::Remade::No;
        };
    return {};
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
    const auto found_key = platform::default_protection_key_file(env);
    const std::optional<fs::path> key = found_key ? std::optional(*found_key) : std::nullopt;
#else
    // The system keeps the key there (DPAPI); no file of the launcher's holds it.
    const std::optional<fs::path> key;
#endif
    std::vector<std::string> lines;
    std::vector<std::string> stuck;
    std::vector<std::pair<fs::path, std::vector<platform::OpenFile>>> open;
    std::vector<fs::path> keys;
    // The mark of what is complete must not outlive a file it vouched for, also where a kill comes between a
    // removal and the end of the once-over: it goes before the Mojang files are gone through, and the next job
    // looks at the files themselves.
    if (std::ranges::any_of(
            folders, [&](const fs::path& f) { return f == layout.assets_dir() || f == layout.versions_dir(); }) &&
        assets::drop_complete_marker(layout.assets_dir()))
        lines.push_back(fmt::format("removed {}: the next job checks the Mojang files and fetches what is missing",
                                    (layout.assets_dir() / assets::kCompleteMarkerName).string()));
    for (const fs::path& folder : folders) {
        // Only through the folder the look held: one it did not hold (gone since) has nothing to go through.
        const auto index = static_cast<std::size_t>(std::ranges::find(own, folder) - own.begin());
        if (index >= trust.held.size() || !trust.held[index]) continue;
        platform::PrivateTree tree{.folder = folder, .remade = remade_rule(layout, folder, key)};
        tree.held = trust.held[index]->fd();
        // The record that drives this once-over is not taken out of use in the middle of it: it is the
        // launcher's own, written whole for the player alone at each change, and it goes at the end.
        if (folder == layout.home_dir() || folder == layout.data_dir())
            tree.at_top = [](std::string_view name) { return name != kSweepPending && launcher_file_at_top(name); };
        // Each secret where its owner keeps it: the account and the key beside the data, the friends' identity
        // in the home folder, wherever the data folder is.
        if (folder == layout.data_dir()) {
            tree.secrets = {std::string(auth::kAuthFileName), std::string(kFallbackKey)};
            tree.keys = {std::string(kFallbackKey)};
        }
        if (folder == layout.home_dir()) tree.secrets.emplace_back(friends::kIdentityFileName);
        if (key && folder == key->parent_path()) {
            tree.secrets.push_back(key->filename().string());
            tree.keys.push_back(key->filename().string());
        }
#ifndef _WIN32
        // The web view's profile with its cookie store: the web view makes it anew. (Windows builds the console
        // tool alone, which has no web view; nothing is walked there either.)
        if (folder == layout.cache_dir()) tree.renewed = {webview_profile_dir(layout).filename().string()};
#endif
        // What a start killed while a secret got its new file left beside it.
        if (!tree.secrets.empty())
            platform::remove_interrupted_writes(folder, [&tree](std::string_view target) {
                return std::ranges::find(tree.secrets, target) != tree.secrets.end();
            });
        auto report = platform::make_tree_private(tree);
        for (auto& line : report.lines) lines.push_back(std::move(line));
        for (auto& entry : report.stuck) stuck.push_back(std::move(entry));
        for (auto& found : report.keys) keys.push_back(std::move(found));
        if (!report.open.empty()) open.emplace_back(folder, std::move(report.open));
    }
#ifndef _WIN32
    // Only in a start that goes on: with none of the player's files left waiting for them, the account is
    // theirs alone and is sealed again as it is.
    if (open.empty() && stuck.empty())
        for (const fs::path& found : keys) {
            auto renewed = renew_key(found, key ? *key : layout.data_dir() / kFallbackKey,
                                     auth::auth_file_path(layout.data_dir()));
            if (renewed) lines.push_back(std::move(*renewed));
            else
                stuck.push_back(fmt::format("{}: others could read it, and it could not be replaced ({})",
                                            found.string(), renewed.error().display()));
        }
#endif
    if (!open.empty() || !stuck.empty()) {
        // The record stays, so that the next start goes through these folders again; one that could not be
        // written before the folders were closed (a full disk) is tried once more.
        const fs::path record = places.front() / kSweepPending;
        if (pending_sweeps(record, own).size() < folders.size()) (void)record_pending(record, folders);
        return std::unexpected(refusal(open, stuck, lines, layout));
    }
    for (const auto& place : places) (void)remove_leftover(place / kSweepPending);
    if (done_changed) note_sweep_done(places, done);
    return lines;
}

}  // namespace mv::launcher
