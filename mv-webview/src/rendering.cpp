/*
 * Decides whether the webview should paint without compositing, which it does exactly when a DRI
 * directory holds no GPU render node.
 */
#include "mv/webview/rendering.hpp"

#include <string>
#include <system_error>

namespace mv::webview {

bool gpu_render_node_present(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    // A missing or unreadable directory sets ec and ends the loop, so it counts as having no
    // render node.
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

bool paint_without_compositing(const std::filesystem::path& dri_dir) { return !gpu_render_node_present(dri_dir); }

}  // namespace mv::webview
