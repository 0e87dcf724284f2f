/*
 * Holds the rules a settings record must meet before it is stored. It normalizes fields to known
 * values and ranges, tells whether a game folder path is absolute on the current platform, and
 * turns the start-with-system flag into adding or removing a startup entry. The executable path
 * comes through a callback, so it is looked up only when the entry is being enabled.
 */
#include <algorithm>

#include "mv/common/utf8.hpp"
#include "mv/commands/settings/settings.hpp"

namespace mv::commands {

namespace fs = std::filesystem;

// An unknown language or appearance falls back to a default, and the theme is always forced to
// dark. A width of 100 clamps to 640, and a height of 5000 clamps to 4320.
home::LauncherSettings normalize_settings(home::LauncherSettings s) {
    if (s.language != "en" && s.language != "pl") s.language = "en";
    s.theme = "dark";
    if (s.appearance != "dark" && s.appearance != "light" && s.appearance != "system") s.appearance = "system";
    s.game_dir = std::string(utf8::trim(s.game_dir));
    s.width = std::clamp<std::uint32_t>(s.width, 640, 7680);
    s.height = std::clamp<std::uint32_t>(s.height, 360, 4320);
    return s;
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool windows_path_is_absolute(std::string_view p) {
    if (p.size() >= 3 && is_letter(p[0]) && p[1] == ':' && is_separator(p[2])) return true;
    if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) return true;
    // UNC: \\server\share, both parts non-empty.
    if (p.size() > 2 && is_separator(p[0]) && is_separator(p[1])) {
        const std::string_view rest = p.substr(2);
        const auto sep = std::ranges::find_if(rest, is_separator);
        if (sep == rest.begin() || sep == rest.end()) return false;
        return sep + 1 != rest.end() && !is_separator(*(sep + 1));
    }
    return false;
}

bool path_is_absolute(std::string_view path) {
#ifdef _WIN32
    return windows_path_is_absolute(path);
#else
    return path.starts_with('/');
#endif
}

Status update_startup_entry(bool on, platform::StartupEntry& entry,
                            const std::function<Result<fs::path>()>& current_executable) {
    if (on) {
        const fs::path exe = TRY(current_executable());
        if (auto added = entry.enable(exe); !added)
            return fail("Could not update startup settings: {}", added.error().display());
        return {};
    }
    // Nothing to remove is success; only a present entry is deleted.
    if (!TRY(entry.is_enabled())) return {};
    if (auto removed = entry.disable(); !removed)
        return fail("Could not update startup settings: {}", removed.error().display());
    return {};
}

}  // namespace mv::commands
