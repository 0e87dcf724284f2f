#include "mv/home/migration.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "detail.hpp"

namespace mv::home {

using detail::something_exists;

namespace {

// Never over anything at the target, a link included: the new folder's own files win, and nothing is
// written through a name planted there. The copy keeps the source's permission bits.
bool copy_one_file(const fs::path& source, const fs::path& target, std::vector<std::string>& copied) {
    std::error_code ec;
    const auto status = fs::status(source, ec);
    if (ec) return false;
    if (!copy_file(source, target, static_cast<unsigned>(status.permissions() & fs::perms::mask), Existing::Keep))
        return false;
    copied.push_back(target.string());
    return true;
}

// Top-level folders of the old layout that hold nothing worth carrying over.
constexpr std::array<std::string_view, 5> kSkippedFolders = {"logs", "cache", "packs", "updates", "downloads"};

bool skipped_top_level_file(const std::string& name) {
    std::string lower = utf8::ascii_lower(name);
    return (lower.starts_with("client-") && lower.ends_with(".jar")) || lower.ends_with(".part");
}

}  // namespace

void copy_tree(const fs::path& source, const fs::path& target, std::vector<std::string>& copied) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code st_ec;
        auto st = it->symlink_status(st_ec);
        if (st_ec || fs::is_symlink(st)) continue;
        const fs::path to = target / it->path().filename();
        if (fs::is_directory(st)) {
            (void)create_dirs(to);
            copy_tree(it->path(), to, copied);
        } else if (fs::is_regular_file(st)) {
            if (something_exists(to)) continue;
            (void)create_dirs(to.parent_path());
            copy_one_file(it->path(), to, copied);
        }
    }
}

std::vector<std::string> migrate_legacy_home(const Layout& layout) {
    if (layout.env_if_set(kHomeEnv) || layout.env_if_set(kDataDirEnv)) return {};
    const fs::path legacy = layout.roaming_dir() / kLegacyFolderName;
    const fs::path data = layout.data_dir();
    const fs::path marker = data / kMigrationMarker;
    if (something_exists(marker)) return {};
    std::error_code ec;
    if (!fs::is_directory(fs::status(legacy, ec)) || ec) return {};
    if (legacy == data) return {};
    if (!create_dirs(data)) return {};
    fs::directory_iterator it(legacy, ec);
    if (ec) return {};

    std::vector<std::string> copied;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code st_ec;
        auto st = it->symlink_status(st_ec);
        if (st_ec || fs::is_symlink(st)) continue;
        const std::string name = it->path().filename().string();
        if (fs::is_directory(st)) {
            if (std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end()) continue;
            (void)create_dirs(data / name);
            copy_tree(it->path(), data / name, copied);
        } else if (fs::is_regular_file(st)) {
            if (skipped_top_level_file(name)) continue;
            const fs::path to = data / name;
            if (something_exists(to)) continue;
            copy_one_file(it->path(), to, copied);
        }
    }
    // Written also when nothing was copied: the walk ran, so it never needs to run again.
    (void)write_file(marker, fmt::format("migrated from {}\n", legacy.string()));
    return copied;
}

}  // namespace mv::home
