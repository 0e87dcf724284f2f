// The console tool's `list` (the real executable, as a process) next to `cat launcher.json` of the same
// data folder, in alternating runs. A console command should start like a console program.
// Usage: mv-bench-console <MarvoltLauncher> [work folder] [rounds]

#include <cstdlib>

#include "bench.hpp"

using namespace mv::bench;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mv-bench-console <MarvoltLauncher> [work folder] [rounds]\n");
        return 2;
    }
    const std::string launcher = argv[1];
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "mv-bench-console";
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 31;
    fs::remove_all(work);
    fs::create_directories(work / "config");
    // A clean environment of the launcher's own: no display, its folders in the work folder.
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                          "HOME=" + work.string(),
                                          "XDG_CONFIG_HOME=" + (work / "config").string(),
                                          "MARVOLT_HOME=" + (work / "home").string(),
                                          "MARVOLT_DATA_DIR=" + (work / "data").string(),
                                          "LANG=C.UTF-8"};
    for (int i = 0; i < 12; ++i) {
        auto r = run_process({launcher, "add", fmt::format("profile-{}", i), "--server",
                              fmt::format("mc{}.example.net:25565", i), "--user", fmt::format("Player{}", i)},
                             "/dev/null", {}, env);
        if (!r.ok()) {
            std::fprintf(stderr, "`%s add` failed\n", launcher.c_str());
            return 1;
        }
    }
    const std::string config = (work / "data" / "launcher.json").string();
    if (!fs::exists(config)) {
        std::fprintf(stderr, "no launcher.json at %s\n", config.c_str());
        return 1;
    }
    std::vector<double> ours, theirs;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms the page cache
        const auto a = run_process({launcher, "list"}, "/dev/null", {}, env);
        const auto b = run_process({"/bin/cat", config}, "/dev/null", {}, env);
        if (!a.ok() || !b.ok()) {
            std::fprintf(stderr, "`list` or `cat` failed\n");
            return 1;
        }
        if (round < 0) continue;
        ours.push_back(a.wall);
        theirs.push_back(b.wall);
    }
    const double a = median(ours), b = median(theirs);
    std::printf("list %.1f ms, cat %.1f ms (medians of %d)\n", a * 1e3, b * 1e3, rounds);
    report("console `list`", "× cat launcher.json", a / b, 3.0, fmt::format("{:.1f} ms vs {:.1f} ms", a * 1e3, b * 1e3),
           fmt::format("whole processes, alternating, median of {}; 12 profiles", rounds));
    fs::remove_all(work);
    return 0;
}
