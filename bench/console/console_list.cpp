// The console tool's `list` (the real executable, as a process) next to `cat launcher.json` of the same
// data folder, in alternating runs, at 10, 1,000 and 10,000 offline profiles: a console command should
// start like a console program, and its cost should grow with the file no faster than reading it does.
// At 10,000 profiles the floor under the row is measured too: mv-bench-lean-list, the least a C++ program
// with simdjson does to list them (see its own file). Every side runs on the processors this benchmark was
// given (run it under taskset to choose them).
// With --against, an ordinary `list` (10 profiles) of this launcher is timed next to the same `list` of
// another build of it (the launcher as it was before a change, say), in alternating runs: a change should
// leave an ordinary command's start within 5 % of what it was.
// Usage: mv-bench-console [--against <other MarvoltLauncher>] <MarvoltLauncher> [work folder] [rounds]

#include <cstdlib>

#include "bench.hpp"
#include "mv/common/files.hpp"
#include "mv/home/config.hpp"

using namespace mv;
using namespace mv::bench;

namespace {

// Offline profiles with distinct user names (the ones the load compares), the last one chosen.
std::string config_text(std::size_t profiles) {
    home::Config config;
    for (std::size_t i = 0; i < profiles; ++i)
        config.profiles.push_back({fmt::format("profile-{}", i), fmt::format("mc{}.example.net:25565", i % 97),
                                   fmt::format("Player{}", i), false});
    if (profiles > 0) config.last = config.profiles.back().name;
    return home::config_file_text(config);
}

}  // namespace

int main(int argc, char** argv) {
    std::string against;
    if (argc > 2 && std::string_view(argv[1]) == "--against") {
        against = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: mv-bench-console [--against <other MarvoltLauncher>] <MarvoltLauncher> [work folder] "
                     "[rounds]\n");
        return 2;
    }
    const std::string launcher = argv[1];
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "mv-bench-console";
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 21;
    fs::remove_all(work);
    fs::create_directories(work / "config");
    // A clean environment of the launcher's own: no display, its folders in the work folder.
    const auto env_in = [](const fs::path& folder) {
        return std::vector<std::string>{"PATH=/usr/bin:/bin",
                                        "HOME=" + folder.string(),
                                        "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                        "MARVOLT_HOME=" + (folder / "home").string(),
                                        "MARVOLT_DATA_DIR=" + (folder / "data").string(),
                                        "LANG=C.UTF-8"};
    };
    const std::vector<std::string> env = env_in(work);
    // The tool makes its folders as a user's first command would.
    if (!run_process({launcher, "add", "first", "--user", "First"}, "/dev/null", {}, env).ok()) {
        std::fprintf(stderr, "`%s add` failed\n", launcher.c_str());
        return 1;
    }
    const fs::path config = work / "data" / "launcher.json";
    const std::string cores = cores_note();
    // Each build is copied to a path as long as the other's, beside folders of its own made the same way: a
    // start looks at the folders above its executable (the same build two folders deeper took 1 to 1.5 ms
    // longer on a busy machine), and the notes a start leaves (of what it went through, say) may differ between
    // builds, so that each `list` is the ordinary one after that build's own first start.
    std::string ours_exe, theirs_exe;
    std::vector<std::string> ours_env, theirs_env;
    if (!against.empty()) {
        const auto side = [&](const std::string& exe, const fs::path& folder, std::string& copy,
                              std::vector<std::string>& side_env) {
            fs::create_directories(folder / "bin");
            fs::create_directories(folder / "config");
            copy = (folder / "bin" / "MarvoltLauncher").string();
            std::error_code ec;
            fs::copy_file(exe, copy, fs::copy_options::overwrite_existing, ec);
            side_env = env_in(folder);
            if (ec || !run_process({copy, "add", "first", "--user", "First"}, "/dev/null", {}, side_env).ok() ||
                !write_file(folder / "data" / "launcher.json", config_text(10))) {
                std::fprintf(stderr, "cannot set up `%s` in %s\n", exe.c_str(), folder.c_str());
                return false;
            }
            return true;
        };
        if (!side(launcher, work / "this", ours_exe, ours_env) || !side(against, work / "that", theirs_exe, theirs_env))
            return 1;
        // Many rounds: the two differ by a few percent of a few milliseconds.
        const int pairs = rounds * 5;
        std::vector<double> ours, theirs;
        for (int round = -1; round < pairs; ++round) {
            // Which goes first alternates, so that neither always meets the other's leftovers in the caches.
            const bool ours_first = round % 2 == 0;
            const auto first = ours_first ? run_process({ours_exe, "list"}, "/dev/null", {}, ours_env)
                                          : run_process({theirs_exe, "list"}, "/dev/null", {}, theirs_env);
            const auto second = ours_first ? run_process({theirs_exe, "list"}, "/dev/null", {}, theirs_env)
                                           : run_process({ours_exe, "list"}, "/dev/null", {}, ours_env);
            if (!first.ok() || !second.ok()) {
                std::fprintf(stderr, "`list` failed\n");
                return 1;
            }
            if (round < 0) continue;
            ours.push_back(ours_first ? first.wall : second.wall);
            theirs.push_back(ours_first ? second.wall : first.wall);
        }
        const double a = median(ours), b = median(theirs);
        std::printf("10 profiles: list %.2f ms, the other build's list %.2f ms (medians of %d)\n", a * 1e3, b * 1e3,
                    pairs);
        report("console `list`, 10 offline profiles", "× the other build's `list`", a / b, 1.05,
               fmt::format("{:.2f} ms vs {:.2f} ms", a * 1e3, b * 1e3),
               fmt::format("whole processes, each copied to a path of the same length beside its own copy of the "
                           "same folders, writing to /dev/null, alternating which goes first, median of {}; the other "
                           "build: {}; {}",
                           pairs, against, cores));
    }
    const std::string lean = (fs::canonical("/proc/self/exe").parent_path() / "mv-bench-lean-list").string();
    for (const std::size_t profiles : {10u, 1000u, 10000u}) {
        const std::string text = config_text(profiles);
        if (!write_file(config, text)) {
            std::fprintf(stderr, "cannot write %s\n", config.c_str());
            return 1;
        }
        const fs::path listed = work / "list.out";
        const bool floor = profiles == 10000u;
        std::vector<double> ours, theirs, least;
        for (int round = -1; round < rounds; ++round) {  // round -1 warms the page cache
            // Both write to /dev/null when timed, as the same sink costs both sides the same; the first
            // round keeps the list to check it.
            const auto a = run_process({launcher, "list"}, round < 0 ? listed : fs::path("/dev/null"), {}, env);
            const auto b = run_process({"/bin/cat", config.string()}, "/dev/null", {}, env);
            const auto c = floor ? run_process({lean, config.string()}, "/dev/null", {}, env) : b;
            if (!a.ok() || !b.ok() || !c.ok()) {
                std::fprintf(stderr, "`list`, `cat` or mv-bench-lean-list failed\n");
                return 1;
            }
            if (round < 0) {
                // Every profile is listed: the load kept them all.
                const auto out = read_file(listed);
                if (!out || static_cast<std::size_t>(std::count(out->begin(), out->end(), '\n')) != profiles + 1) {
                    std::fprintf(stderr, "`list` did not list the %zu profiles\n", profiles);
                    return 1;
                }
                continue;
            }
            ours.push_back(a.wall);
            theirs.push_back(b.wall);
            if (floor) least.push_back(c.wall);
        }
        const double a = median(ours), b = median(theirs);
        std::printf("%zu profiles (%zu KB): list %.1f ms, cat %.1f ms (medians of %d)\n", profiles, text.size() >> 10,
                    a * 1e3, b * 1e3, rounds);
        report(fmt::format("console `list`, {} offline profiles", profiles), "× cat launcher.json", a / b, 3.0,
               fmt::format("{:.1f} ms vs {:.1f} ms", a * 1e3, b * 1e3),
               fmt::format("whole processes, both writing to /dev/null, alternating, median of {}; {}", rounds, cores));
        if (!floor) continue;
        const double c = median(least);
        std::printf("%zu profiles: the least lister %.1f ms (median of %d)\n", profiles, c * 1e3, rounds);
        report(fmt::format("the floor under it: a minimal lister (mapped file, simdjson On-Demand, no checks), {} "
                           "offline profiles",
                           profiles),
               "× cat launcher.json", c / b, 3.0, fmt::format("{:.1f} ms vs {:.1f} ms", c * 1e3, b * 1e3),
               fmt::format("whole processes, all three writing to /dev/null, alternating with `list`, median of "
                           "{}; {}",
                           rounds, cores));
    }
    fs::remove_all(work);
    return 0;
}
