#include "mv/webview/rendering.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace mv::webview {
namespace {

namespace fs = std::filesystem;

TEST(Rendering, CompositingOnlyWithARenderNode) {
    char tmpl[] = "/tmp/mv-dri-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    struct Case {
        std::vector<std::string> nodes;
        bool gpu;
    };
    const Case cases[] = {
        {{}, false},
        {{"card0"}, false},  // a display controller alone renders nothing
        {{"card0", "renderD128"}, true},
        {{"renderD129"}, true},
    };
    for (const auto& c : cases) {
        // The directory is emptied before each case so that files from the previous case do not
        // count.
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
        // Only the names matter; each file gets a single byte.
        for (const auto& name : c.nodes) std::ofstream(dir / name).put('\0');
        EXPECT_EQ(gpu_render_node_present(dir), c.gpu) << c.nodes.size();
        EXPECT_EQ(paint_without_compositing(dir), !c.gpu) << c.nodes.size();
    }
    // A directory that does not exist counts as having no render node, so painting goes without
    // compositing.
    EXPECT_TRUE(paint_without_compositing(dir / "missing"));  // no /dev/dri at all: no GPU either
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mv::webview
