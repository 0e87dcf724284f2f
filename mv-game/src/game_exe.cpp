#include "mv/game/game_exe.hpp"

#include <system_error>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "mv/home/content_trust.hpp"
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

Result<File> open_game_exe(const fs::path& exe, const home::Layout& layout) {
    auto file = open_for_reading(exe);
    if (!file) return std::unexpected(std::move(file).error().context(path_text(exe)));
    if (auto why = home::foreign_content(*file, home::place_of(*file, exe, layout)))
        return fail("{} was not started: {}, so it may not be the game you chose", path_text(exe), *why);
    return std::move(*file);
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
    return win::narrow(path.native());
#else
    return utf8::replace_invalid(path.native());
#endif
}

}  // namespace mv::game
