// The once-over of a launcher folder that the start has just closed to others, run as a process of its own
// (mv-bench-private-tree-sweep) over a game and assets tree whose folders are all 0755 and files 0644 (an
// older build under the usual mask: a file others could write is taken out of use, not timed here), next to
// `chmod -R go-w` of the same tree, in alternating runs; the tree is opened again before each run, untimed.
// Usage: mv-bench-private-tree [work folder] [files] [rounds]

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "bench.hpp"

using namespace mv::bench;

namespace {

void open_up(const fs::path& root) {
    ::chmod(root.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

// Files spread as the launcher keeps them: asset objects in 256 folders, the game's libraries in deeper ones.
void write_tree(const fs::path& root, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path folder = i % 4 == 0 ? root / "game" / "libraries" / fmt::format("{}", i % 97) / "lib"
                                           : root / "assets" / "objects" / fmt::format("{:02x}", i % 256);
        fs::create_directories(folder);
        std::ofstream(folder / fmt::format("{:040x}", i)) << "0123456789";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mv-bench-private-tree";
    const std::size_t count = argc > 2 ? std::stoul(argv[2]) : 20000;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 11;
    fs::remove_all(work);
    const fs::path tree = work / "home";
    write_tree(tree, count);

    const std::vector<std::string> sweep = {(own_folder() / "mv-bench-private-tree-sweep").string(), tree.string()};
    const std::vector<std::string> chmod = {"chmod", "-R", "go-w", tree.string()};
    std::vector<double> ours, theirs;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms both up
        open_up(tree);
        const auto a = run_process(sweep);
        open_up(tree);
        const auto b = run_process(chmod);
        if (!a.ok() || !b.ok()) {
            std::fprintf(stderr, "%s failed\n", a.ok() ? "chmod -R" : "the sweep");
            return 1;
        }
        if (round < 0) continue;
        ours.push_back(a.wall);
        theirs.push_back(b.wall);
    }
    const double a = median(ours), b = median(theirs);
    std::printf("%zu files, %d rounds: sweep %.1f ms, chmod -R go-w %.1f ms (medians)\n", count, rounds, a * 1e3,
                b * 1e3);
    report("closed folder gone through", "× chmod -R go-w", a / b, 2.0,
           fmt::format("{:.1f} ms vs {:.1f} ms, {} files", a * 1e3, b * 1e3, count),
           fmt::format("whole processes, alternating, median of {}; {}", rounds, cores_note()));
    fs::remove_all(work);
    return 0;
}
