/*
 * Deletes files left in a folder by writer processes that no longer hold them. The caller maps
 * each file name to its writer's process id; a plain file whose writer is another process and for
 * which writer_may_run is false, given the file's last write time, is removed.
 * remove_interrupted_writes applies this to temporary names whose target the caller accepts.
 */
#include "mv/platform/leftovers.hpp"

#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

void remove_files_of_ended_writers(const fs::path& folder, const WriterOfName& writer_of) {
    const int self = sys::process_id();
    std::error_code ec;
    // An error from the folder itself ends the walk; an error on one entry only skips that entry.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // symlink_status does not follow a link, so a link is never taken for a regular file and
        // removed.
        if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
        const auto pid = writer_of(it->path().filename().string());
        // This process's own files may be in use right now; it replaces or removes them itself.
        if (!pid || *pid == self) continue;
        const auto written = fs::last_write_time(it->path(), entry_ec);
        if (entry_ec || writer_may_run(*pid, written)) continue;
        fs::remove(it->path(), entry_ec);
    }
}

void remove_interrupted_writes(const fs::path& folder, const IsTarget& is_target) {
    remove_files_of_ended_writers(folder, [&is_target](std::string_view name) -> std::optional<int> {
        const auto parts = parse_temporary_name(name);
        if (!parts || !is_target(parts->target_name)) return std::nullopt;
        return parts->pid;
    });
}

}  // namespace mv::platform
