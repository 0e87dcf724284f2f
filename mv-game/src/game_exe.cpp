#include "mv/game/game_exe.hpp"

#include <system_error>

#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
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

std::string path_text(const fs::path& path) {
#ifdef _WIN32
    return win::narrow(path.native());
#else
    return utf8::replace_invalid(path.native());
#endif
}

}  // namespace mv::game
