#include "mv/game/game_exe.hpp"

#include <system_error>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/common/utf8.hpp"
#include "mv/home/content_trust.hpp"
#include "mv/platform/program_trust.hpp"
#ifdef _WIN32
#include "mv/common/win_path.hpp"
#endif

namespace mv::game {

namespace fs = std::filesystem;

namespace {

bool stem_is_legacy_client(const fs::path& p) { return utf8::ascii_iequal(p.stem().string(), "mirevane"); }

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

Result<File> prepare_game_start(platform::ProcessSpec& spec, const fs::path& exe, const home::Layout& layout) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(exe, ec).lexically_normal();
    if (ec) return std::unexpected(os_error(ec).context("{}", path_text(exe)));
    auto refused = [&](std::string why) { return fail("{} was not started: {}", path_text(exe), why); };
    auto checked = platform::open_checked_program(absolute, spec.env);
    if (!checked) return refused(checked.error().display());
    const home::FilePlace place = home::place_of(checked->file, absolute, layout);
    if (place == home::FilePlace::LeadsOut)
        return refused(
            fmt::format("its name lies in the launcher's folders but leads out of them, to {}, so it may "
                        "not be the game you chose",
                        path_text(checked->real)));
    if (auto why = home::foreign_content(checked->file, place)) {
        std::string fix;
        if (place == home::FilePlace::LauncherFolders) {
            fix =
                "; repair the game to have its files anew (MarvoltLauncher repair, or Repair in the launcher's window)";
        } else if (auto access = others_access(checked->file.fd(), Reach::Write); access && access->write) {
            fix = fmt::format("; take their write permission away ({})",
                              write_fix_commands(*access, path_text(absolute)));
        }
        return refused(fmt::format("{}, so it may not be the game you chose{}", *why, fix));
    }
    spec.program = absolute;
    spec.working_dir = absolute.parent_path();
    spec.program_file = checked->script ? -1 : checked->file.fd();
    return std::move(checked->file);
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
    return win::narrow(path.native());
#else
    return utf8::replace_invalid(path.native());
#endif
}

}  // namespace mv::game
