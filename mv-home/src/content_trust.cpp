#include "mv/home/content_trust.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/common/user_text.hpp"

namespace mv::home {

namespace {

// The file's owner when it is not this user, or nothing (Windows leaves owners to the access lists).
Result<std::optional<unsigned>> other_owner(const File& file) {
    if (TRY(file.is_mine())) return std::nullopt;
#ifdef _WIN32
    return std::nullopt;
#else
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return std::unexpected(os_error(errno));
    return static_cast<unsigned>(st.st_uid);
#endif
}

bool lies_in(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    auto [at_folder, at_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // A folder written with a last separator ends in an empty element.
    return at_folder == folder.end() || (std::next(at_folder) == folder.end() && at_folder->empty());
}

// The launcher's folders, as the start looks at them: the home and data folders and the fixed folders in each.
std::vector<fs::path> launcher_folders(const Layout& layout) {
    const fs::path home = layout.home_dir();
    const fs::path data = layout.data_dir();
    std::vector<fs::path> folders{home};
    for (const std::string_view name : kHomeFolders) folders.push_back(home / name);
    folders.push_back(data);
    for (const std::string_view name : kDataFolders) folders.push_back(data / name);
    return folders;
}

fs::path real_place(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : real;
}

}  // namespace

std::optional<std::string> foreign_content(const File& file, FilePlace place) {
    auto access = others_access(file.fd(), Reach::Write);
    if (!access) return fmt::format("it could not be looked at ({})", access.error().display());
    if (access->write) return fmt::format("{} could write it", access->writers);
    if (place == FilePlace::LeadsOut) return std::string("its name in the launcher's folders leads out of them");
    if (place == FilePlace::ChosenByPlayer) return std::nullopt;
    auto owner = other_owner(file);
    if (!owner) return fmt::format("it could not be looked at ({})", owner.error().display());
    // Root's files are the system's own, as much the player's to trust as the folders above.
    if (*owner && **owner != 0) return fmt::format("it belongs to {}", describe_user(**owner));
    return std::nullopt;
}

FilePlace place_of(const File& file, const fs::path& opened_as, const Layout& layout) {
    fs::path where;
#ifdef __linux__
    // Not a file: the kernel's /proc names the file the descriptor holds, wherever the links led.
    std::error_code ec;
    where = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(file.fd()), ec);
    if (ec) where = real_place(fs::absolute(opened_as, ec));
#else
    (void)file;
    std::error_code ec;
    where = real_place(fs::absolute(opened_as, ec));
#endif
    const fs::path name = fs::absolute(opened_as, ec).lexically_normal();
    bool named_inside = false;
    for (const fs::path& folder : launcher_folders(layout)) {
        const fs::path named = fs::absolute(folder, ec).lexically_normal();
        const auto real = resolved_folder(named);
        if (real && lies_in(where, *real)) return FilePlace::LauncherFolders;
        named_inside = named_inside || lies_in(name, named) || (real && lies_in(name, *real));
    }
    return named_inside ? FilePlace::LeadsOut : FilePlace::ChosenByPlayer;
}

std::optional<fs::path> resolved_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec) return std::nullopt;
#ifdef _WIN32
    fs::path real = fs::canonical(absolute, ec);
    if (ec) return std::nullopt;
    return real;
#else
    // The names still to go, last first; a link's target takes the place of its name.
    std::vector<fs::path> rest(absolute.begin(), absolute.end());
    std::reverse(rest.begin(), rest.end());
    fs::path done = "/";
    int links = 0;
    while (!rest.empty()) {
        const fs::path part = std::move(rest.back());
        rest.pop_back();
        if (part.empty() || part == "." || part == "/") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return std::nullopt;
        if (!S_ISLNK(st.st_mode)) {
            done = std::move(next);
            continue;
        }
        // Whoever owns a link chooses where it leads: only the player's and root's are the player's choice.
        if ((st.st_uid != ::geteuid() && st.st_uid != 0) || ++links > 40) return std::nullopt;
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return std::nullopt;
        if (target.is_absolute()) done = "/";
        std::vector<fs::path> parts(target.begin(), target.end());
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    }
    return done;
#endif
}

}  // namespace mv::home
