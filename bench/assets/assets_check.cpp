// The completeness check of a complete home (the check the launcher makes before it starts the game)
// next to a size walk of the same objects with `find -printf %s`, in alternating runs.
// Usage: mv-bench-assets-check [work folder] [objects] [rounds]

#include <cstdlib>

#include "assets_tree.hpp"
#include "bench.hpp"

using namespace mv;
using namespace mv::bench;

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mv-bench-assets-check";
    const std::size_t count = argc > 2 ? std::stoul(argv[2]) : 4000;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 21;
    fs::remove_all(work);
    const assets::MojangFolders folders{work / "versions", work / "assets"};
    const auto objects = write_objects(folders.assets / "objects", count, count * 2000ull);
    write_version(folders, "bench", index_text(objects));
    const fs::path objects_dir = folders.assets / "objects";

    const std::vector<std::string> walk = {"find", objects_dir.string(), "-type", "f", "-printf", "%s\n"};
    std::vector<double> ours, theirs;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms both up
        const auto start = Clock::now();
        const bool complete = assets::assets_complete(folders, "bench", assets::AssetScope::Full);
        const double t = seconds_since(start);
        if (!complete) {
            std::fprintf(stderr, "the check found the complete tree incomplete\n");
            return 1;
        }
        const auto run = run_process(walk);
        if (!run.ok()) {
            std::fprintf(stderr, "find failed\n");
            return 1;
        }
        if (round < 0) continue;
        ours.push_back(t);
        theirs.push_back(run.wall);
    }
    const double a = median(ours), b = median(theirs);
    std::printf("%zu objects, %d rounds: check %.2f ms, find size walk %.2f ms (medians)\n", count, rounds, a * 1e3,
                b * 1e3);
    report("completeness check of a complete tree", "× find -printf %s", a / b, 1.2,
           fmt::format("{:.1f} ms vs {:.1f} ms, {} objects", a * 1e3, b * 1e3, count),
           fmt::format("the check in the benchmark's process, find as a whole process, alternating, median of {}",
                       rounds));
    fs::remove_all(work);
    return 0;
}
