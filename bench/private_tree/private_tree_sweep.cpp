// Goes once through the folder given, as the start does with a launcher folder it has just closed: what others
// could write is what the launcher fetches again, or, with "new-files", the player's own, which gets a new file.
// Usage: mv-bench-private-tree-sweep <folder> [new-files]

#include <cstdio>

#include "mv/platform/private_tree.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const auto remade = argc == 3 ? mv::platform::Remade::No : mv::platform::Remade::Fetched;
    const auto report =
        mv::platform::make_tree_private({.folder = argv[1], .remade = [remade](std::string_view) { return remade; }});
    for (const auto& line : report.lines) std::fprintf(stderr, "%s\n", line.c_str());
    for (const auto& stuck : report.stuck) std::fprintf(stderr, "%s\n", stuck.entry.c_str());
    return report.lines.empty() && report.stuck.empty() ? 0 : 1;
}
