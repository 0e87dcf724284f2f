#include "mv/launcher/app/folder_sweep.hpp"

#include <algorithm>
#include <optional>
#include <ranges>
#include <span>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "mv/assets/mojang_version.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"
#include "mv/friends/identity.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/launcher/app/key_renewal.hpp"
#include "mv/launcher/app/no_modes_secrets.hpp"
#include "mv/launcher/app/remade_rule.hpp"
#include "mv/launcher/app/start_folders.hpp"
#include "mv/launcher/app/sweep_notes.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/game_lock.hpp"
#include "mv/platform/leftovers.hpp"
#include "mv/platform/private_tree.hpp"
#include "mv/servers/server_list.hpp"
#include "mv/skins/library.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

// Beyond this many entries that stay in use, the refusal counts the rest.
constexpr std::size_t kStuckNamed = 20;

void add_lines(std::string& text, const std::vector<std::string>& lines, std::string_view indent = "  ") {
    for (std::size_t i = 0; i < lines.size() && i < kStuckNamed; ++i) text += fmt::format("\n{}{}", indent, lines[i]);
    if (lines.size() > kStuckNamed) text += fmt::format("\n{}... and {} more", indent, lines.size() - kStuckNamed);
}

// The step that closes each entry that stays in use, said once for all with the same cause; moving or
// removing closes the rest.
std::string stuck_steps(const std::vector<platform::Stuck>& stuck) {
    std::vector<std::string> steps;
    bool others = false;
    for (const auto& entry : stuck) {
        if (entry.step.empty()) others = true;
        else if (std::ranges::find(steps, entry.step) == steps.end()) steps.push_back(entry.step);
    }
    std::string text;
    for (const auto& step : steps) text += "\n" + step;
    if (others)
        text += steps.empty() ? "\nMove or remove each of them, then start again."
                              : "\nMove or remove each of the others, then start again.";
    return text;
}

// The secrets among the files the start gives a new file: sealed or random, they hold nothing the player could
// judge by looking, so each is named with what the player can do instead.
struct SecretNote {
    fs::path path;
    std::string_view note;
};

std::vector<SecretNote> secret_notes(const home::Layout& layout) {
    return {{auth::auth_file_path(layout.data_dir()),
             "your sign-in, sealed: nothing in it for you to look at; if the next start shows you signed out or "
             "signed in as someone else, sign in again"},
            {layout.home_dir() / friends::kIdentityFileName,
             "your friends identity, a random secret: nothing in it for you to look at; if another user may have "
             "read or written it, remove it and the launcher makes a new one, with a new friends ID"}};
}

// Why the start goes no further: the player's files that others could write, each now a new file of theirs
// alone (the secrets among them named with what the player can do), the choices left out of launcher.json,
// those a running game keeps from theirs, and what could not be taken out of use; then what was done
// meanwhile, as the log is not opened for a start that goes no further.
Error refusal(const std::vector<std::string>& given, const std::vector<SecretNote>& secrets,
              const std::vector<std::string>& left_out, const std::vector<std::string>& waiting,
              const std::vector<platform::LockHolder>& left_behind, const std::vector<std::string>& held,
              const std::vector<platform::Stuck>& stuck, const std::vector<std::string>& lines) {
    std::string text = "The launcher cannot start.";
    if (!given.empty()) {
        text += " Other users could write these files of yours in its folders:";
        std::vector<std::string> named;
        std::vector<std::string> noted;
        for (const std::string& file : given) {
            const auto secret = std::ranges::find(secrets, fs::path(file), &SecretNote::path);
            if (secret == secrets.end()) named.push_back(file);
            else noted.push_back(fmt::format("{} ({})", file, secret->note));
        }
        const bool to_look_at = !named.empty();
        const bool rest = to_look_at && !noted.empty();
        named.insert(named.end(), noted.begin(), noted.end());
        add_lines(text, named);
        // launcher.json's new file holds all but what is named below as left out of it.
        text += fmt::format(
            "\nEach is now a new file of yours alone with the same content{}: what another user still holds of the "
            "old one no longer reaches it.",
            left_out.empty() ? "" : ", but for what is left out of launcher.json (below)");
        if (to_look_at)
            text +=
                fmt::format(" If another user may have changed {}, look at them before you start the launcher again.",
                            rest ? "the rest" : "them");
    }
    if (!left_out.empty()) {
        text +=
            "\nLeft out of the new launcher.json, as another user may have written what chooses the program the "
            "launcher starts or the folder the game reads its files from:";
        add_lines(text, left_out);
    }
    if (!waiting.empty()) {
        text += given.empty() ? " " : "\n";
        if (left_behind.empty()) {
            text += "A game the launcher started is running, and other users could write these of its files:";
            add_lines(text, waiting);
            text +=
                "\nThey are left as they are while it runs, as it goes on saving into them. Close the game first, "
                "then start the launcher again: each gets a new file of yours alone then.";
        } else {
            // No game to close: what holds its lock is what it started and left running when it ended.
            std::string processes;
            std::string pids;
            for (const auto& holder : left_behind) {
                processes += fmt::format("{}{} (process {})", processes.empty() ? "" : ", ", holder.name, holder.pid);
                pids += fmt::format(" {}", holder.pid);
            }
            const bool one = left_behind.size() == 1;
            text += fmt::format(
                "The game the launcher started has ended, but it left behind {}, which still {} the game's lock and "
                "may go on writing into the game's files. Other users could write these of those files:",
                processes, one ? "holds" : "hold");
            add_lines(text, waiting);
            text += fmt::format(
                "\nThey are left as they are while {}. Close {} (or end {}: kill{}), then start the launcher again: "
                "each gets a new file of yours alone then.",
                one ? "it runs" : "they run", one ? "it" : "them", one ? "it" : "them", pids);
        }
    }
    if (!held.empty()) {
        text += given.empty() && waiting.empty() ? " " : "\n";
        text += "Other users could write these files of yours, which a program of yours is writing:";
        add_lines(text, held);
    }
    if (!stuck.empty()) {
        text += given.empty() && waiting.empty() && held.empty() ? " " : "\n";
        text += "What others could reach in its folders cannot be taken out of use:";
        std::vector<std::string> entries;
        // Each a sentence of its own: the step that follows would otherwise run on from it.
        for (const auto& entry : stuck) entries.push_back(entry.entry.ends_with('.') ? entry.entry : entry.entry + ".");
        add_lines(text, entries);
        text += stuck_steps(stuck);
    }
    if (!lines.empty()) text += "\nMeanwhile:";
    add_lines(text, lines);
    return Error(std::move(text));
}

// The files of the launcher's own that it reads, by the folder that holds them: whoever could write one could
// steer the launcher (a `game_path` of theirs in launcher.json), so each is given a new file when others could
// write it, wherever it is, and once by the first start of this build.
std::vector<std::pair<fs::path, std::vector<std::string>>> files_read(const home::Layout& layout) {
    std::vector<std::pair<fs::path, std::vector<std::string>>> by_folder;
    const auto add = [&](const fs::path& file) {
        const auto folder = std::ranges::find(by_folder, file.parent_path(), &decltype(by_folder)::value_type::first);
        if (folder == by_folder.end()) by_folder.push_back({file.parent_path(), {file.filename().string()}});
        else folder->second.push_back(file.filename().string());
    };
    add(layout.data_dir() / home::kConfigFileName);
    add(layout.data_dir() / servers::kServersFile);
    add(skins::library_path(layout.data_dir()));
    add(layout.home_dir() / friends::kIdentityFileName);
    return by_folder;
}

// The folder the game writes where the player chose one of their own (`settings.game_dir` in a launcher.json
// nobody else could write) outside the launcher's folders; inside them, it is gone through with the folder that
// holds it. One that holds a launcher's folder is not gone through as the game's: that folder keeps its own rules.
// Whether launcher.json's text can hold no game folder: its one "game_dir" key is empty, as the launcher writes it
// unless the player chose one. Every start asks, and reading the whole file (10,000 profiles, say) again for it
// would double what an ordinary command costs; a quote inside a string is escaped, so the key cannot hide there.
bool no_game_folder_in(std::string_view text) {
    constexpr std::string_view kKey = "\"game_dir\"";
    const std::size_t at = text.find(kKey);
    if (at == std::string_view::npos) return true;
    if (text.find(kKey, at + 1) != std::string_view::npos) return false;
    std::size_t next = text.find_first_not_of(" \t\r\n", at + kKey.size());
    if (next == std::string_view::npos || text[next] != ':') return false;
    next = text.find_first_not_of(" \t\r\n", next + 1);
    return next != std::string_view::npos && text.substr(next).starts_with("\"\"");
}

std::optional<fs::path> chosen_game_folder(const home::Layout& layout, const std::vector<fs::path>& own) {
    if (auto file = open_for_reading(layout.data_dir() / home::kConfigFileName, Links::Refuse)) {
        const auto text = read_file(*file);
        if (text && no_game_folder_in(*text)) return std::nullopt;
    }
    const std::string chosen = home::load_config(layout.data_dir()).settings.game_dir;
    const fs::path folder = fs::path(chosen).lexically_normal();
    if (chosen.find_first_not_of(" \t\r\n") == std::string::npos || !folder.is_absolute()) return std::nullopt;
    const auto inside = [](const fs::path& path, const fs::path& of) {
        const fs::path relative = path.lexically_relative(of);
        return !relative.empty() && *relative.begin() != "..";
    };
    for (const fs::path& launchers : own) {
        if (inside(launchers, folder)) return std::nullopt;
        // The home folder apart from the data folder is gone through only for the launcher's files at its top.
        const bool home_apart = launchers == layout.home_dir() && launchers != layout.data_dir();
        if (inside(folder, launchers) && !home_apart) return std::nullopt;
    }
    return folder;
}

// Where the note of what is still to go through is kept: the first of the places that takes it.
void note_pending(const std::vector<fs::path>& places, const std::vector<fs::path>& folders,
                  const std::vector<std::string>& given, const std::vector<std::string>& left_out,
                  std::vector<std::string>& said) {
    for (const auto& place : places)
        if (record_pending(place / kSweepPending, folders, given, left_out, said)) return;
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
    // What a start killed before its refusal gave a new file: this start's refusal names them.
    std::vector<std::string> given;
    const auto add_given = [&](const std::string& file) {
        if (std::ranges::find(given, file) == given.end()) given.push_back(file);
    };
    // What chose a program to run in a launcher.json others could write: its new file leaves it out, and the
    // player chooses it again.
    std::vector<std::string> left_out;
    const auto add_left_out = [&](std::string line) {
        if (std::ranges::find(left_out, line) == left_out.end()) left_out.push_back(std::move(line));
    };
    for (const auto& place : places) {
        for (const auto& file : pending_new_files(place / kSweepPending)) add_given(file);
        for (auto& line : pending_left_out(place / kSweepPending)) add_left_out(std::move(line));
    }
    const auto without_choices = [&](std::string_view name, std::string_view bytes) -> std::optional<std::string> {
        if (name != home::kConfigFileName) return std::nullopt;
        auto without = home::without_choices(bytes);
        if (!without) return std::nullopt;
        for (const auto& choice : without->left_out) add_left_out(home::left_out_text(choice));
        return std::move(without->text);
    };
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
    std::vector<platform::Stuck> stuck;
    std::vector<std::string> waiting;
    std::vector<std::string> held;
    std::vector<fs::path> keys;
    const auto take = [&](platform::PrivateTreeReport report) {
        for (auto& line : report.lines) lines.push_back(std::move(line));
        for (auto& file : report.waiting) waiting.push_back(std::move(file));
        for (auto& file : report.held) held.push_back(std::move(file));
        for (auto& entry : report.stuck) stuck.push_back(std::move(entry));
        for (auto& found : report.keys) keys.push_back(std::move(found));
        for (const auto& file : report.open) add_given(file.path);
    };
    // Noted before the new files are given, so that a start killed meanwhile leaves them to the next one's
    // refusal.
    const auto noting = [&](const std::vector<std::string>& paths) {
        for (const auto& path : paths) add_given(path);
        note_pending(places, folders, given, left_out, lines);
    };
    const auto index_of = [&](const fs::path& folder) {
        return static_cast<std::size_t>(std::ranges::find(own, folder) - own.begin());
    };
    // The look at the game folder the player chose elsewhere, once it is made (below).
    std::optional<platform::FolderTrust> game_trust;
    const auto held_of = [&](const fs::path& folder) -> const platform::HeldFolder* {
        const auto index = index_of(folder);
        if (index < trust.held.size()) return trust.held[index].get();
        // The game folder the player chose elsewhere, as its own look held it.
        return game_trust && !game_trust->held.empty() ? game_trust->held.front().get() : nullptr;
    };
    // The files the launcher reads, in a folder that is private already and not gone through at this start:
    // one that others could write (left so by the player) gets a new file and the start refuses once, rather
    // than running on defaults. On a file system that keeps no modes the look refuses others' write already.
    const auto read = files_read(layout);
#ifndef _WIN32
    for (const auto& [folder, names] : read) {
        const platform::HeldFolder* held = held_of(folder);
        if (!held || std::ranges::find(folders, folder) != folders.end() ||
            std::ranges::find(trust.keeps_no_modes, index_of(folder)) != trust.keeps_no_modes.end())
            continue;
        platform::PrivateTree tree{.folder = folder};
        tree.held = held->fd();
        // Only the player's own: another user's file there is not read as the player's (the reader says why,
        // and the next save keeps it aside). What a start killed while it gave one a new file left goes too.
        tree.at_top = [&names, fd = held->fd()](std::string_view name) {
            struct stat st {};
            if (std::ranges::any_of(
                    names, [&](const std::string& file) { return atomic_write_temp_owner(file, name).has_value(); }))
                return true;
            return std::ranges::find(names, name) != names.end() &&
                   ::fstatat(fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid();
        };
        tree.before_new_files = noting;
        if (folder == layout.data_dir()) tree.new_content = without_choices;
        take(platform::make_tree_private(tree));
    }
#endif
    // The folder the player chose for the game elsewhere is a folder of theirs the game writes: every start looks
    // at it and the folders above it as at the launcher's own, and goes through it once the look closed it (or a
    // start left it to go through), and once by the first start of this build.
    const auto game_folder = chosen_game_folder(layout, own);
#ifndef _WIN32
    if (game_folder) {
        const std::vector<platform::OwnFolder> chosen{{*game_folder, "the game folder", {}}};
        auto looked = platform::trust_own_folders(chosen, {}, [&](std::span<const std::size_t> closing) -> Status {
            if (!closing.empty()) {
                add(*game_folder);
                note_pending(places, folders, given, left_out, lines);
            }
            return {};
        });
        if (!looked)
            return std::unexpected(Error(fmt::format(
                "{}\nAlternatively, choose a game folder of yours that nobody else can change (the Game folder in "
                "the launcher's Settings).",
                looked.error().display())));
        game_trust = std::move(*looked);
        for (auto& note : game_trust->notes) lines.push_back(std::move(note));
        for (const auto& place : places)
            for (const auto& folder : pending_sweeps(place / kSweepPending, {*game_folder})) add(folder);
        if (first_of_this_walk && !game_trust->held.empty() && game_trust->held.front()) add(*game_folder);
    }
#endif
    if (folders.empty() && given.empty() && waiting.empty() && held.empty() && stuck.empty()) {
        if (done_changed) note_sweep_done(places, done, lines);
        lines.insert(lines.end(), no_modes_lines.begin(), no_modes_lines.end());
        return lines;
    }
    // The mark of what is complete must not outlive a file it vouched for, also where a kill comes between a
    // removal and the end of the once-over: it goes before the Mojang files are gone through, and the next job
    // looks at the files themselves.
    if (std::ranges::any_of(
            folders, [&](const fs::path& f) { return f == layout.assets_dir() || f == layout.versions_dir(); }) &&
        assets::drop_complete_marker(layout.assets_dir()))
        lines.push_back(fmt::format("removed {}: the next job checks the Mojang files and fetches what is missing",
                                    (layout.assets_dir() / assets::kCompleteMarkerName).string()));
    const auto game_writes = [&](const fs::path& folder) {
        return folder == layout.game_dir() || folder == layout.screenshots_dir() ||
               folder == layout.resourcepacks_dir() || folder == layout.data_dir() / "shaderpacks" ||
               (game_folder && folder == *game_folder);
    };
    std::expected<File, platform::GameRuns> no_game = File();
    bool asked_for_games = false;
    bool game_runs = false;
    // A game the launcher started (from the console or a window) saves into the files it holds, in its own
    // folder and in the folders it writes: while one runs, none there takes a new file, and the record keeps the
    // folder for a start with the game closed. Asked once and held to the end of the walk, the lock keeps a game
    // from starting meanwhile.
    const auto game_in_use = [&] {
        if (!asked_for_games) {
            asked_for_games = true;
            if (const platform::HeldFolder* data = held_of(layout.data_dir()))
                no_game = platform::lock_out_games(data->fd());
            game_runs = !no_game;
        }
        return game_runs;
    };
    // The names at the top of the data folder that are the launcher's folders, each gone through by its own rule.
    std::vector<std::string> folders_at_top;
    for (const fs::path& folder : own)
        if (folder.parent_path() == layout.data_dir()) folders_at_top.push_back(folder.filename().string());
    for (const fs::path& folder : folders) {
        // Only through the folder the look held: one it did not hold (gone since) has nothing to go through.
        const platform::HeldFolder* held = held_of(folder);
        if (!held) continue;
        platform::PrivateTree tree{.folder = folder,
                                   .remade = remade_rule(layout, folder, key),
                                   .fetched_by = fetched_again_by(layout, folder)};
        tree.held = held->fd();
        tree.before_new_files = noting;
        if (folder == layout.data_dir()) tree.new_content = without_choices;
        // An older build narrowed in place what others could write: the files the launcher reads get a new
        // file once, whatever they show now.
        for (const auto& [holding, names] : read)
            if (first_of_this_walk && holding == folder)
                tree.fresh.insert(tree.fresh.end(), names.begin(), names.end());
        // So may the release's program and code have been, which run as the player.
        if (first_of_this_walk && folder == layout.game_dir()) tree.fresh = release_code(folder);
#ifndef _WIN32
        // The running game's lock is the launcher's own and no content of anyone's: the player's is left to what
        // holds it, another user's goes.
        const auto theirs_at = [top = held->fd()](std::string_view name) {
            struct stat st {};
            return ::fstatat(top, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != ::geteuid();
        };
#else
        const auto theirs_at = [](std::string_view) { return false; };
#endif
        // The record that drives this once-over is not taken out of use in the middle of it: it is the
        // launcher's own, written whole for the player alone at each change, and it goes at the end.
        if (folder == layout.home_dir() || folder == layout.data_dir())
            tree.at_top = [theirs_at](std::string_view name) {
                if (name == kGameLockName) return theirs_at(name);
                return name != kSweepPending && launcher_file_at_top(name);
            };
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
        if (game_writes(folder)) tree.in_use = game_in_use();
        // What a start killed while a secret got its new file left beside it.
        if (!tree.secrets.empty())
            platform::remove_interrupted_writes(folder, [&tree](std::string_view target) {
                return std::ranges::find(tree.secrets, target) != tree.secrets.end();
            });
        take(platform::make_tree_private(tree));
        // Everything else in the data folder is what the game writes there (its saves, options.txt, what a mod
        // adds) or the player's own: gone through as `game` is, to every depth.
        if (folder == layout.data_dir()) {
            platform::PrivateTree game{.folder = folder};
            game.held = held->fd();
            game.at_top = [&folders_at_top](std::string_view name) {
                return name != kGameLockName && !launcher_file_at_top(name) &&
                       std::ranges::find(folders_at_top, name) == folders_at_top.end();
            };
            game.before_new_files = noting;
            game.in_use = game_in_use();
            take(platform::make_tree_private(game));
        }
    }
#ifndef _WIN32
    // Only in a start that goes on: with none of the player's files left waiting for them, the account is
    // theirs alone and is sealed again as it is.
    if (given.empty() && waiting.empty() && held.empty() && stuck.empty())
        for (const fs::path& found : keys) {
            auto renewed = renew_key(found, key_in_use, auth::auth_file_path(layout.data_dir()));
            if (renewed) lines.push_back(std::move(*renewed));
            else
                stuck.push_back({fmt::format("{}: others could read it, and it could not be replaced ({})",
                                             found.string(), renewed.error().display())});
        }
#endif
    if (!given.empty() || !waiting.empty() || !held.empty() || !stuck.empty()) {
        // The record stays, so that the next start goes through these folders again (one that could not be
        // written before the folders were closed, on a full disk, is tried once more); the files it named are
        // named here, and not again.
        if (folders.empty())
            for (const auto& place : places) take_away_pending(place / kSweepPending, lines);
        else note_pending(places, folders, {}, {}, lines);
        return std::unexpected(refusal(given, secret_notes(layout), left_out, waiting,
                                       no_game ? std::vector<platform::LockHolder>() : no_game.error().left_behind,
                                       held, stuck, lines));
    }
    for (const auto& place : places) take_away_pending(place / kSweepPending, lines);
    if (done_changed) note_sweep_done(places, done, lines);
    lines.insert(lines.end(), no_modes_lines.begin(), no_modes_lines.end());
    return lines;
}

}  // namespace mv::launcher
