// The completeness check of a complete home (the check the launcher makes before it starts the game), run
// as a process of its own (mv-bench-assets-complete), next to a size walk of the same objects with
// `find -printf %s`, in alternating runs on the processors this benchmark was given (run it under taskset
// to choose them). The check timed inside this process is printed too, without the process's start.
// Usage: mv-bench-assets-check [work folder] [objects] [rounds]

#include <cstdlib>

#include "assets_tree.hpp"
#include "bench.hpp"

using namespace mv;
using namespace mv::bench;

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mv-bench-assets-check";
    const std::size_t count = argc > 2 ? std::stoul(argv[2]) : 4000;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 31;
    fs::remove_all(work);
    const assets::MojangFolders folders{work / "versions", work / "assets"};
    const auto objects = write_objects(folders.assets / "objects", count, count * 2000ull);
    const std::string index = index_text(objects);
    write_version(folders, "bench", index);
    const fs::path objects_dir = folders.assets / "objects";

    const std::vector<std::string> check = {(own_folder() / "mv-bench-assets-complete").string(), work.string(),
                                            "bench"};
    const std::vector<std::string> walk = {"find", objects_dir.string(), "-type", "f", "-printf", "%s\n"};
    std::vector<double> ours, theirs, in_process;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms both up
        const auto a = run_process(check);
        const auto b = run_process(walk);
        const auto start = Clock::now();
        const bool complete = assets::assets_complete(folders, "bench", assets::AssetScope::Full);
        const double t = seconds_since(start);
        if (!a.ok() || !complete) {
            std::fprintf(stderr, "the check found the complete tree incomplete\n");
            return 1;
        }
        if (!b.ok()) {
            std::fprintf(stderr, "find failed\n");
            return 1;
        }
        if (round < 0) continue;
        ours.push_back(a.wall);
        theirs.push_back(b.wall);
        in_process.push_back(t);
    }
    const double a = median(ours), b = median(theirs);
    std::printf(
        "%zu objects, index %zu KB, %d rounds: check %.2f ms, find size walk %.2f ms; the check inside this "
        "process %.2f ms (medians)\n",
        count, index.size() >> 10, rounds, a * 1e3, b * 1e3, median(in_process) * 1e3);
    report("completeness check of a complete tree", "× find -printf %s", a / b, 1.2,
           fmt::format("{:.1f} ms vs {:.1f} ms, {} objects", a * 1e3, b * 1e3, count),
           fmt::format("whole processes, alternating, median of {}; {}", rounds, cores_note()));
    fs::remove_all(work);
    return 0;
}
