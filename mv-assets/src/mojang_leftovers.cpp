// Partial files of downloads and writes that a killed process left behind. Their names carry the
// writer's process id, so they can go as soon as that process is gone rather than only once they are
// old; a file of a process that still runs is never touched.

#include "mv/assets/mojang_version.hpp"
#include "mv/common/files.hpp"
#include "mv/platform/leftovers.hpp"

namespace mv::assets {

std::optional<int> part_file_writer(std::string_view file_name) {
    constexpr std::string_view kSuffix = ".part";
    if (!file_name.ends_with(kSuffix)) return std::nullopt;
    const std::string_view stem = file_name.substr(0, file_name.size() - kSuffix.size());
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return parse_pid_field(stem.substr(dot + 1));
}

void sweep_parts_of_ended_processes(const fs::path& folder) {
    platform::remove_files_of_ended_writers(folder, part_file_writer);
}

void sweep_interrupted_writes(const MojangFolders& folders) {
    // The completion marker sits in the assets folder itself, each index in "indexes"; the client jar and
    // the description in the version's folder, each object in its two-digit folder.
    sweep_parts_of_ended_processes(folders.assets);
    sweep_parts_of_ended_processes(folders.assets / "indexes");
    for (const fs::path& parent : {folders.assets / "objects", folders.versions}) {
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
            if (std::error_code dir_ec; it->is_directory(dir_ec)) sweep_parts_of_ended_processes(it->path());
    }
}

}  // namespace mv::assets
