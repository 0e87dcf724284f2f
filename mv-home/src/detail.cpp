/*
 * Checks whether anything stands at a path, without following a final link.
 */
#include "detail.hpp"

namespace mv::home::detail {

bool something_exists(const std::filesystem::path& p) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(p, ec);
    // An error other than absence also counts as nothing there.
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

}  // namespace mv::home::detail
