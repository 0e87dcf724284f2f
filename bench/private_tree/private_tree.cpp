// The once-over of a launcher folder that the start has just closed to others, run as a process of its own
// (mv-bench-private-tree-sweep) over a game and assets tree whose folders are all 0755 and files 0644 (an
// older build under the usual mask: a file others could write is taken out of use, not timed here), next to
// `chmod -R go-w` of the same tree, in alternating runs; the tree is opened again before each run, untimed.
// Given the launcher, also the first start of this build after an older one left that tree 0755/0644 (the
// whole process, console `list`, which closes the folders and goes through each once) next to
// `chmod -R go-rwx` of the same tree.
// Usage: mv-bench-private-tree [work folder] [files] [rounds] [MarvoltLauncher]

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
    if (argc > 4) {
        const fs::path home = tree;
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                              "HOME=" + work.string(),
                                              "XDG_CONFIG_HOME=" + (work / "config").string(),
                                              "MARVOLT_HOME=" + home.string(),
                                              "MARVOLT_NO_UPDATE=1",
                                              "LANG=C.UTF-8"};
        fs::create_directories(work / "config");
        const std::vector<std::string> start = {argv[4], "list"};
        const std::vector<std::string> chmod_all = {"chmod", "-R", "go-rwx", home.string()};
        // As an older build leaves it: open folders and files, and no note that this build went through them.
        const auto older = [&] {
            open_up(home);
            for (const char* note : {"private-sweep.done", "private-sweep.pending"}) fs::remove(home / note);
        };
        std::vector<double> starts, chmods;
        for (int round = -1; round < rounds; ++round) {
            older();
            const auto a = run_process(start, "/dev/null", {}, env);
            older();
            const auto b = run_process(chmod_all);
            if (!a.ok() || !b.ok()) {
                std::fprintf(stderr, "%s failed\n", a.ok() ? "chmod -R" : "the launcher's start");
                return 1;
            }
            if (round < 0) continue;
            starts.push_back(a.wall);
            chmods.push_back(b.wall);
        }
        const double c = median(starts), d = median(chmods);
        std::printf("%zu files, %d rounds: first start %.1f ms, chmod -R go-rwx %.1f ms (medians)\n", count, rounds,
                    c * 1e3, d * 1e3);
        report("first start after an older build's open tree", "× chmod -R go-rwx", c / d, 2.0,
               fmt::format("{:.1f} ms vs {:.1f} ms, {} files", c * 1e3, d * 1e3, count),
               fmt::format("whole launcher process (console list) and whole chmod, alternating, median of {}; {}",
                           rounds, cores_note()));
    }
    fs::remove_all(work);
    return 0;
}
