// Goes once through the folder given, as the start does with a launcher folder it has just closed.
// Usage: mv-bench-private-tree-sweep <folder>

#include <cstdio>

#include "mv/platform/private_tree.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto report = mv::platform::make_tree_private(
        {.folder = argv[1], .remade = [](std::string_view) { return mv::platform::Remade::Fetched; }});
    for (const auto& line : report.lines) std::fprintf(stderr, "%s\n", line.c_str());
    return report.lines.empty() && report.stuck.empty() ? 0 : 1;
}
