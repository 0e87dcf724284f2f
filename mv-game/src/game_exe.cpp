#include "mv/game/game_exe.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/common/utf8.hpp"
#include "mv/game/refused_programs.hpp"
#include "mv/game/release_program.hpp"
#include "mv/home/content_trust.hpp"
#include "mv/platform/program_trust.hpp"
#include "mv/release/installed.hpp"
#ifdef _WIN32
#include "mv/common/win_path.hpp"
#else
#include <unistd.h>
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
};
std::optional<ReleasePlace> release_place_of(const fs::path& real, const home::Layout& layout,
                                             const release::ReleaseKey& key) {
    const fs::path game = layout.game_dir();
    const auto folder = home::resolved_folder(game);
    if (!folder) return std::nullopt;
    const fs::path inside = real.lexically_relative(*folder);
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    ReleasePlace at;
    if (auto installed = release::read_installed_manifest(game, key))
        for (auto& entry : installed->manifest.files)
            if (fs::path(entry.path).lexically_normal() == inside) at.entry = std::move(entry);
    return at;
}

// The interpreter the first line of the script at `script` names (a relative name from the script's folder, as
// the look takes it), opened; nothing for a program the kernel loads itself, or one that cannot be opened. Its
// way is open_checked_program's to look at; this is what the record of refused programs keeps or asks about.
struct Interpreter {
    fs::path path;
    File file;
};
std::optional<Interpreter> script_interpreter(const fs::path& script) {
#ifdef _WIN32
    (void)script;
    return std::nullopt;
#else
    auto file = open_for_reading(script);
    if (!file) return std::nullopt;
    std::string head(256, '\0');  // what the kernel reads of a script's first line
    const ssize_t n = ::pread(file->fd(), head.data(), head.size(), 0);
    if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
    head.resize(static_cast<std::size_t>(n));
    std::string_view line(head.data() + 2, std::min(head.size(), head.find('\n')) - 2);
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return std::nullopt;
    line.remove_prefix(begin);
    const fs::path named(std::string(line.substr(0, line.find_first_of(" \t"))));
    fs::path path = named.is_absolute() ? named : script.parent_path() / named;
    auto opened = open_for_reading(path);
    if (!opened) return std::nullopt;
    return Interpreter{std::move(path), std::move(*opened)};
#endif
}

// For a refusal of the script at `script`: where its interpreter is one others could write, the record keeps
// it, and the refusal adds that narrowing it does not do.
std::string refused_interpreter_advice(const fs::path& script, const fs::path& data) {
    auto interpreter = script_interpreter(script);
    if (!interpreter) return "";
    auto access = others_access(interpreter->file.fd(), Reach::Write);
    if (!access || !access->write) return "";
    (void)note_refused_program(data, interpreter->file, interpreter->path);
    return fmt::format("; that alone does not lift this, as what they hold open of it stays open to them; {}",
                       new_file_advice(interpreter->path));
}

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

Result<File> prepare_game_start(platform::ProcessSpec& spec, const fs::path& exe, const home::Layout& layout,
                                const std::optional<release::ReleaseKey>& release_key) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(exe, ec).lexically_normal();
    if (ec) return std::unexpected(os_error(ec).context("{}", path_text(exe)));
    auto refused = [&](std::string why) { return fail("{} was not started: {}", path_text(exe), why); };
    const fs::path data = layout.data_dir();
    auto checked = platform::open_checked_program(absolute, spec.env);
    if (!checked) return refused(checked.error().display() + refused_interpreter_advice(absolute, data));
    File& file = checked->file;
    const home::FilePlace place = home::place_of(file, absolute, layout);
    if (place == home::FilePlace::LeadsOut)
        return refused(fmt::format(
            "its name lies in the launcher's folders but leads out of them, to {}, so it may not be the game you "
            "chose; remove the link on its way, or have the game's files placed anew ({}), or choose that program "
            "itself (MarvoltLauncher game <path>)",
            path_text(checked->real), kRepairHint));
    const auto release_place = place == home::FilePlace::LauncherFolders && release_key
                                   ? release_place_of(checked->real, layout, *release_key)
                                   : std::nullopt;
    if (auto why = home::foreign_content(file, place)) {
        auto access = others_access(file.fd(), Reach::Write);
        const bool others_write = access && access->write;
        // The release's own files are checked by their digest; any other that others could write stays refused,
        // narrowed or not, until it is a new file.
        if (others_write && !release_place) (void)note_refused_program(data, file, absolute);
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
            return refused(fmt::format(
                "the game is not installed: no verified record of the installed release ({} in {}) names it, so it "
                "may not be the game you chose; install the game (MarvoltLauncher install, or Install in the "
                "launcher's window)",
                release::kInstalledManifestName, path_text(layout.game_dir())));
        // The digest holds for what is then started only where nothing else can write the file in between.
        if (auto why = others_could_write_program(file))
            return refused(
                fmt::format("{}, so it may not be the game you chose; repair the game to have its files "
                            "anew ({})",
                            *why, kRepairHint));
        if (auto differs = differs_from_entry(file, *release_place->entry, data))
            return refused(
                fmt::format("{}, so it may not be the game you chose; repair the game to have its files "
                            "anew ({})",
                            *differs, kRepairHint));
    } else if (was_refused(data, file)) {
        const std::string fix = place == home::FilePlace::LauncherFolders
                                    ? fmt::format("repair the game to have its files anew ({})", kRepairHint)
                                    : new_file_advice(absolute);
        return refused(fmt::format(
            "it is the file the launcher refused before because other users could write it, and taking their write "
            "away revokes nothing they already hold open of it, so it may not be the game you chose; {}",
            fix));
    }
    if (checked->script)
        if (auto interpreter = script_interpreter(absolute); interpreter && was_refused(data, interpreter->file))
            return refused(fmt::format(
                "its interpreter {} is the file the launcher refused before because other users could write it, and "
                "taking their write away revokes nothing they already hold open of it; {}",
                path_text(interpreter->path), new_file_advice(interpreter->path)));
    spec.program = absolute;
    spec.working_dir = absolute.parent_path();
    spec.program_file = checked->script ? -1 : file.fd();
    return std::move(file);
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
    return release_program_whole(real, *at->entry, layout.data_dir()) ? GameReadiness::Ready
                                                                      : GameReadiness::NeedsRepair;
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
    return win::narrow(path.native());
#else
    return utf8::replace_invalid(path.native());
#endif
}

}  // namespace mv::game
