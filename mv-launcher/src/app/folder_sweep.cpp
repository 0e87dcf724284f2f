#include "mv/launcher/app/folder_sweep.hpp"

#include <algorithm>
#include <optional>
#include <ranges>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "mv/assets/mojang_version.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"
#include "mv/friends/identity.hpp"
#include "mv/home/layout.hpp"
#include "mv/launcher/app/key_renewal.hpp"
#include "mv/launcher/app/no_modes_secrets.hpp"
#include "mv/launcher/app/remade_rule.hpp"
#include "mv/launcher/app/start_folders.hpp"
#include "mv/launcher/app/sweep_notes.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/leftovers.hpp"
#include "mv/platform/private_tree.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

// Beyond this many entries that stay in use, the refusal counts the rest.
constexpr std::size_t kStuckNamed = 20;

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

}  // namespace

Result<std::vector<std::string>> sweep_made_private(const platform::EnvReader& env, const platform::FolderTrust& trust,
                                                    std::vector<std::string> before) {
    const home::Layout layout(env);
    const auto own = own_folders(layout, env);
    const auto places = record_folders(layout, env);
    SweepDone done = sweep_done(places);
    const bool first_of_this_walk = !done.this_walk;
#ifndef _WIN32
    const auto found_key = platform::default_protection_key_file(env);
    const std::optional<fs::path> key = found_key ? std::optional(*found_key) : std::nullopt;
    const fs::path key_in_use = key ? *key : layout.data_dir() / kFallbackKeyName;
    std::vector<std::string> lines = std::move(before);
    // Before anything reads the account or clears leftovers beside it: a renewal of the key that a kill cut off
    // is finished with what it left.
    if (auto finished = finish_key_renewal(key_in_use, auth::auth_file_path(layout.data_dir())))
        lines.push_back(std::move(*finished));
#else
    // The system keeps the key there (DPAPI); no file of the launcher's holds it.
    const std::optional<fs::path> key;
    std::vector<std::string> lines = std::move(before);
#endif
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
    // Nothing about a file system that keeps no modes changes from one start to the next: the log says it once,
    // when the once-over that first goes through such a folder ends.
    std::vector<std::string> no_modes_lines;
    for (const std::size_t index : trust.keeps_no_modes) {
        const auto line = trust.keeps_no_modes_lines.find(index);
        if (index < own.size() && !gone_through_once(done, own[index]) && line != trust.keeps_no_modes_lines.end() &&
            std::ranges::find(no_modes_lines, line->second) == no_modes_lines.end())
            no_modes_lines.push_back(line->second);
    }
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
        if (done_changed) note_sweep_done(places, done, lines);
        lines.insert(lines.end(), no_modes_lines.begin(), no_modes_lines.end());
        return lines;
    }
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
        platform::PrivateTree tree{.folder = folder,
                                   .remade = remade_rule(layout, folder, key),
                                   .fetched_by = fetched_again_by(layout, folder)};
        tree.held = trust.held[index]->fd();
        // The record that drives this once-over is not taken out of use in the middle of it: it is the
        // launcher's own, written whole for the player alone at each change, and it goes at the end.
        if (folder == layout.home_dir() || folder == layout.data_dir())
            tree.at_top = [](std::string_view name) { return name != kSweepPending && launcher_file_at_top(name); };
        // Each secret where its owner keeps it: the account and the key beside the data, the friends' identity
        // in the home folder, wherever the data folder is.
        if (folder == layout.data_dir()) {
            tree.secrets = {std::string(auth::kAuthFileName), std::string(kFallbackKeyName)};
            tree.keys = {std::string(kFallbackKeyName)};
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
            auto renewed = renew_key(found, key_in_use, auth::auth_file_path(layout.data_dir()));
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
        if (pending_sweeps(record, own).size() < folders.size()) (void)record_pending(record, folders, lines);
        return std::unexpected(refusal(open, stuck, lines, layout));
    }
    for (const auto& place : places) take_away_pending(place / kSweepPending, lines);
    if (done_changed) note_sweep_done(places, done, lines);
    lines.insert(lines.end(), no_modes_lines.begin(), no_modes_lines.end());
    return lines;
}

}  // namespace mv::launcher
