#pragma once
// How the web views draw where no GPU is at hand.

#include <filesystem>

namespace mv::webview {

// Whether `dri_dir` (normally /dev/dri) offers a GPU render node.
bool gpu_render_node_present(const std::filesystem::path& dri_dir);

// Without a render node OpenGL is Mesa's software rasteriser. Compositing the page through it costs the
// front end's web process over 100 MB and the window a slower first picture than painting the page
// without compositing, which shows the same page; with a GPU, WebKit's own choice stays.
bool paint_without_compositing(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace mv::webview
