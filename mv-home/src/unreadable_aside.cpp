/*
 * Moves an unreadable file aside under a free dated name in its own folder and returns the new
 * path.
 */
#include "mv/home/unreadable_aside.hpp"

#include <fmt/format.h>

#include "detail.hpp"
#include "mv/common/files.hpp"

namespace mv::home {

Result<std::filesystem::path> keep_unreadable_file_aside(const std::filesystem::path& path, std::string_view stem,
                                                         std::string_view date) {
    std::filesystem::path aside;
    // Counts up from 1 until no entry of that name exists, so an earlier aside file is never
    // overwritten.
    for (unsigned n = 1;; ++n) {
        aside = path.parent_path() / fmt::format("{}.unreadable-{}-{}.json", stem, date, n);
        if (!detail::something_exists(aside)) break;
    }
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) return std::unexpected(os_error(ec));
    return aside;
}

}  // namespace mv::home
