#include "mv/game/game_exe.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/common/utf8.hpp"
#include "mv/game/client_jar.hpp"
#include "mv/game/refused_programs.hpp"
#include "mv/game/release_program.hpp"
#include "mv/home/content_trust.hpp"
#include "mv/platform/game_lock.hpp"
#include "mv/platform/program_trust.hpp"
#include "mv/release/installed.hpp"
#ifdef _WIN32
#include "mv/common/win_path.hpp"
#endif

namespace mv::game {

namespace fs = std::filesystem;

namespace {

bool stem_is_legacy_client(const fs::path& p) { return utf8::ascii_iequal(p.stem().string(), "mirevane"); }

constexpr std::string_view kRepairHint = "MarvoltLauncher repair, or Repair on the launcher's Play page";

// What gives the program at `path` a new file of the player's, which nothing another user holds reaches.
std::string new_file_advice(const fs::path& path) {
    const std::string name = path_text(path);
    return fmt::format(
        "give it a new file of yours, which nothing they hold reaches: install it again, or copy it and rename the "
        "copy over it (cp {0} {0}.new && chmod go-w {0}.new && mv {0}.new {0})",
        name);
}

// A program at the release's place: one that really lies in the launcher's game folder (as the start's look
// resolved it), where release checks are on. It runs only as the verified installed record names it; `entry`
// is none where no such record names it, and the game is then not installed.
struct ReleasePlace {
    std::optional<release::FileEntry> entry;
    fs::path folder;                        // the game folder as the start's look resolved it
    std::vector<release::FileEntry> files;  // every file the record names
    std::string minecraft;                  // the Minecraft version whose client the game loads
};
std::optional<ReleasePlace> release_place_of(const fs::path& real, const home::Layout& layout,
                                             const release::ReleaseKey& key) {
    const fs::path game = layout.game_dir();
    const auto folder = home::resolved_folder(game);
    if (!folder) return std::nullopt;
    const fs::path inside = real.lexically_relative(*folder);
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    ReleasePlace at{.folder = *folder};
    if (auto installed = release::read_installed_manifest(game, key)) {
        for (const auto& entry : installed->manifest.files)
            if (fs::path(entry.path).lexically_normal() == inside) at.entry = entry;
        at.files = std::move(installed->manifest.files);
        at.minecraft = std::move(installed->manifest.minecraft);
    }
    return at;
}

// How a refusal names a program of the chain after the one started, after "... was not started: ".
std::string link_text(const platform::ProgramLink& link) {
    if (link.role == platform::ProgramLink::Role::StartedByEnv)
        return fmt::format("the program {} that env starts for it", path_text(link.real));
    if (link.role == platform::ProgramLink::Role::Named)
        return fmt::format("the file {} that its first line names", path_text(link.real));
    return fmt::format("its interpreter {}", path_text(link.real));
}

// Every program after the one started (each interpreter, what env starts) is judged alike: each that others
// could write is noted in the record, and refused with what gives it a new file; each the record notes stays
// refused, narrowed or not, until it is a new file. Nothing when all pass.
std::optional<std::string> refused_link(const platform::CheckedProgram& checked, const fs::path& data) {
    const auto later = checked.chain | std::views::drop(1);
    const platform::ProgramLink* open = nullptr;
    for (const auto& link : later) {
        if (!link.others.write) continue;
        (void)note_refused_program(data, link.file, link.real, {.others_write = true});
        if (!open) open = &link;
    }
    if (open)
        return fmt::format(
            "{}: it can be written by {}; taking their write permission away ({}) does not lift this alone, as what "
            "they hold open of it stays open to them; {}",
            link_text(*open), open->others.writers, write_fix_commands(open->others, path_text(open->real)),
            new_file_advice(open->real));
    for (const auto& link : later)
        if (const auto before = was_refused(data, link.file))
            return fmt::format(
                "{} is the file the launcher refused before {}, and no narrowing revokes what is already held open "
                "of it; {}",
                link_text(link), before->text(), new_file_advice(link.real));
    return std::nullopt;
}

// Why the installed release may not start from the program open at `file`: the program as its record gives
// it, each other file of the record, and the client jar of its Minecraft version, each with the repair.
std::optional<std::string> release_refusal(const ReleasePlace& at, File& file, const home::Layout& layout) {
    CheckedFiles checked(layout.data_dir());
    std::optional<std::string> why;
    if (auto refusal = check_release_program(file, *at.entry, checked)) {
        const bool runnable = refusal->kind != LoadRefusal::Kind::NotExecutable;
        why = fmt::format("{}{}; repair the game to have its files anew ({})", refusal->why,
                          runnable ? ", so it may not be the game you chose" : "", kRepairHint);
    } else if (auto file_refusal = release_files_refusal(at.folder, at.files, checked)) {
        why = fmt::format("{}, so the game may not be the one you chose; repair the game to have its files anew ({})",
                          *file_refusal, kRepairHint);
    } else {
        why = client_jar_refusal(layout.versions_dir(), at.minecraft, checked);
    }
    checked.save();
    return why;
}

using ChainLinks = std::vector<const platform::ProgramLink*>;

// The programs of `links` that some process holds open for writing, as far as that can be told; those it
// cannot be told of go to `unknown`.
ChainLinks held_for_writing(const ChainLinks& links, ChainLinks* unknown = nullptr) {
    ChainLinks held;
    for (const auto* link : links) {
        const auto writing = platform::open_for_writing_elsewhere(link->file);
        if (writing && *writing) held.push_back(link);
        if (!writing && unknown) unknown->push_back(link);
    }
    return held;
}

// Whether only root could have opened the program for writing: root's, started by a player who is not root.
bool held_by_root_alone(const platform::ProgramLink& link) {
#ifdef _WIN32
    (void)link;
    return false;
#else
    return link.owner == 0 && ::geteuid() != 0;
#endif
}

// A program that some process holds open for writing may change while it runs, whatever its mode says now:
// the kernel refuses to start it ("Text file busy"), and the launcher does not start it either. Each is noted,
// so that it stays refused after they let go: narrowing takes nothing back from a descriptor. The release's
// own is not (it is checked by its digest after the holder is asked), nor is root's, which only root could
// have opened for writing: those start once nothing holds them open.
Error held_refusal(const ChainLinks& held, const fs::path& exe, const home::Layout& layout) {
    const fs::path data = layout.data_dir();
    std::vector<std::string> names;
    std::string advice;
    bool noted = false;
    for (const auto* link : held) {
        names.push_back(path_text(link->real));
        const bool launchers = link->role == platform::ProgramLink::Role::Program &&
                               home::place_of(link->file, link->path, layout) == home::FilePlace::LauncherFolders;
        const bool note = !launchers && !held_by_root_alone(*link);
        if (note) (void)note_refused_program(data, link->file, link->real, {.held = true});
        noted = noted || note;
        std::string fix;
        if (launchers) fix = fmt::format("repair the game to have its files anew ({})", kRepairHint);
        else if (note) fix = new_file_advice(link->real);
        if (!fix.empty() && advice.find(fix) == std::string::npos) advice += "; " + fix;
    }
    const std::string which = names.empty()       ? "a program on its way"
                              : names.size() == 1 ? names.front()
                                                  : fmt::format("one of {}", fmt::join(names, ", "));
    const std::string_view until =
        noted ? "it stays refused until it is a new file" : "it starts once nothing holds it open for writing";
    return Error::format(
               "{} was not started: {} is open for writing in another process, so what runs could still change and "
               "may not be the game you chose (the system answers \"Text file busy\" for it); {}{}",
               path_text(exe), which, until, advice)
        .with_code(kProgramRefused);
}

#ifndef _WIN32
// The kernel answered "Text file busy" for a file it was to start (the program, each interpreter up to env;
// env starts what it finds itself), held after the look: it does not say which. Each held so, as far as that
// can be told, is refused; where it cannot be told, each that could be another user's doing is (root's could
// be held only by root).
Error busy_refusal(const platform::CheckedProgram& checked, const fs::path& exe, const home::Layout& layout) {
    ChainLinks started;
    for (const auto& link : checked.chain) {
        if (link.role == platform::ProgramLink::Role::StartedByEnv) break;
        if (link.role == platform::ProgramLink::Role::Named) continue;
        started.push_back(&link);
    }
    ChainLinks unknown;
    const ChainLinks held = held_for_writing(started, &unknown);
    if (!held.empty()) return held_refusal(held, exe, layout);
    std::erase_if(unknown, [](const platform::ProgramLink* link) { return link->owner == 0; });
    return held_refusal(unknown, exe, layout);
}
#endif

}  // namespace

fs::path find_game_exe(const home::Config& config, const home::Layout& layout, const fs::path& launcher_exe) {
    static constexpr const char* kNames[] = {"Marvolt.exe", "marvolt.exe"};
    if (config.game_path) {
        fs::path configured(*config.game_path);
        if (stem_is_legacy_client(configured)) {
            fs::path beside = configured.parent_path() / kNames[0];
            if (is_plain_file(beside)) return beside;
        }
        return configured;
    }
    if (auto exe = layout.env()("MARVOLT_GAME_EXE"); exe && !exe->empty()) return fs::path(*exe);
    fs::path game = layout.game_dir();
    for (const char* name : kNames)
        if (is_plain_file(game / name)) return game / name;
    if (!launcher_exe.empty()) {
        fs::path folder = launcher_exe.parent_path();
        for (const char* name : kNames)
            if (is_plain_file(folder / name)) return folder / name;
    }
    return game / kNames[0];
}

Status GameStart::close() {
    Status closed = checked.program().file.close();
    (void)running.close();
    return closed;
}

Result<GameStart> prepare_game_start(platform::ProcessSpec& spec, const fs::path& exe, const home::Layout& layout,
                                     const std::optional<release::ReleaseKey>& release_key) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(exe, ec).lexically_normal();
    if (ec) return std::unexpected(os_error(ec).context("{}", path_text(exe)));
    auto refused = [&](std::string why) { return fail("{} was not started: {}", path_text(exe), why); };
    const fs::path data = layout.data_dir();
    auto checked = platform::open_checked_program(absolute, spec.env);
    if (!checked) return refused(checked.error().display());
    // Noted before anything else is refused, so that each link others could write is in the record.
    const auto link_refusal = refused_link(*checked, data);
    File& file = checked->program().file;
    const home::FilePlace place = home::place_of(file, absolute, layout);
    if (place == home::FilePlace::LeadsOut)
        return refused(fmt::format(
            "its name lies in the launcher's folders but leads out of them, to {}, so it may not be the game you "
            "chose; remove the link on its way, or have the game's files placed anew ({}), or choose that program "
            "itself (MarvoltLauncher game <path>)",
            path_text(checked->program().real), kRepairHint));
    const auto release_place = place == home::FilePlace::LauncherFolders && release_key
                                   ? release_place_of(checked->program().real, layout, *release_key)
                                   : std::nullopt;
    if (auto why = home::foreign_content(file, place)) {
        auto access = others_access(file.fd(), Reach::Write);
        const bool others_write = access && access->write;
        // The release's own files are checked by their digest; any other that others could write stays refused,
        // narrowed or not, until it is a new file.
        if (others_write && !release_place) (void)note_refused_program(data, file, absolute, {.others_write = true});
        std::string fix;
        if (place == home::FilePlace::LauncherFolders)
            fix = fmt::format("; repair the game to have its files anew ({})", kRepairHint);
        else if (others_write)
            fix = fmt::format(
                "; taking their write permission away ({}) does not lift this alone, as what they hold open of it "
                "stays open to them; {}",
                write_fix_commands(*access, path_text(absolute)), new_file_advice(absolute));
        return refused(fmt::format("{}, so it may not be the game you chose{}", *why, fix));
    }
    if (release_place) {
        // Without a verified record nothing vouches for it, however it came there (a record another user
        // removed, one the start took out of use).
        if (!release_place->entry)
            return std::unexpected(
                Error::format(
                    "{} was not started: the game is not installed: no verified record of the installed release ({} "
                    "in {}) names it, so it may not be the game you chose; install the game (MarvoltLauncher "
                    "install, or Install in the launcher's window)",
                    path_text(exe), release::kInstalledManifestName, path_text(layout.game_dir()))
                    .with_code(kGameNotInstalled));
        // A digest holds for what is then started only where nothing else can write the file in between; so for
        // every file the game runs or loads as code from the launcher's folders.
        if (auto why = release_refusal(*release_place, file, layout)) return refused(std::move(*why));
    } else if (const auto before = was_refused(data, file)) {
        const std::string fix = place == home::FilePlace::LauncherFolders
                                    ? fmt::format("repair the game to have its files anew ({})", kRepairHint)
                                    : new_file_advice(absolute);
        return refused(
            fmt::format("it is the file the launcher refused before {}, and no narrowing revokes what is already "
                        "held open of it, so it may not be the game you chose; {}",
                        before->text(), fix));
    }
    if (link_refusal) return refused(*link_refusal);
    // A descriptor opened while others could write a file outlives any narrowing: one still held now keeps
    // every program of the chain from starting, what env starts too (env would only print the kernel's answer).
    ChainLinks chain;
    for (const auto& link : checked->chain) chain.push_back(&link);
    if (const ChainLinks held = held_for_writing(chain); !held.empty())
        return std::unexpected(held_refusal(held, absolute, layout));
    auto running = platform::hold_while_game_runs(layout.data_dir());
    if (!running)
        return refused(
            fmt::format("the lock that keeps a start from giving its files new files while it runs could "
                        "not be taken ({})",
                        running.error().display()));
    spec.program = absolute;
    spec.working_dir = absolute.parent_path();
    spec.program_file = checked->script() ? -1 : file.fd();
    spec.inherited = running->fd();
    return GameStart{std::move(*checked), std::move(*running)};
}

Result<std::unique_ptr<platform::ChildProcess>> start_game(platform::ProcessStarter& starter,
                                                           const platform::ProcessSpec& spec, GameStart start,
                                                           const home::Layout& layout) {
    auto child = starter.start(spec);
    // The launcher's own copy of the lock goes now: the game's lasts as long as the game.
    (void)start.running.close();
#ifndef _WIN32
    if (!child && child.error().detail() == ETXTBSY)
        return std::unexpected(busy_refusal(start.checked, spec.program, layout));
#else
    (void)layout;
#endif
    return child;
}

std::optional<release::ReleaseKey> release_check_key(const home::Config& config, const home::Layout& layout,
                                                     const release::ReleaseKey& key) {
    if (config.game_path) return std::nullopt;
    if (auto chosen = layout.env()("MARVOLT_GAME_EXE"); chosen && !chosen->empty()) return std::nullopt;
    return key;
}

GameReadiness game_readiness(const fs::path& exe, const home::Layout& layout,
                             const std::optional<release::ReleaseKey>& release_key) {
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) return GameReadiness::NotInstalled;
    if (!release_key) return GameReadiness::Ready;
    const fs::path real = fs::weakly_canonical(fs::absolute(exe, ec), ec);
    if (ec) return GameReadiness::Ready;
    const auto at = release_place_of(real, layout, *release_key);
    if (!at) {
        // A name in the game folder that leads out of it is refused by `play`; the repair places the file anew.
        const fs::path named = fs::absolute(exe, ec).lexically_normal().lexically_relative(layout.game_dir());
        const bool in_game = !ec && !named.empty() && *named.begin() != "..";
        return in_game ? GameReadiness::NeedsRepair : GameReadiness::Ready;
    }
    if (!at->entry) return GameReadiness::NotInstalled;
    auto file = open_for_reading(real, Links::Refuse);
    if (!file || home::foreign_content(*file, home::FilePlace::LauncherFolders)) return GameReadiness::NeedsRepair;
    return release_refusal(*at, *file, layout) ? GameReadiness::NeedsRepair : GameReadiness::Ready;
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
    return win::narrow(path.native());
#else
    return utf8::replace_invalid(path.native());
#endif
}

}  // namespace mv::game
