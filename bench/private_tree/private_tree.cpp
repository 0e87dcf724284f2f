// The once-over of a launcher folder that the start has just closed to others, run as a process of its own
// (mv-bench-private-tree-sweep) over a game and assets tree whose folders are all 0755 and files 0644 (an
// older build under the usual mask: a file others could write is taken out of use, not timed here), next to
// `chmod -R go-w` of the same tree, in alternating runs; the tree is opened again before each run, untimed.
// Then a world of the player's, 200 MB in region files beside small ones, left 0777/0666 (a `chmod -R 777`):
// the once-over gives each file a new one (copied, synced, renamed over), next to the same work by hand:
// `cp -r` of the tree into a new folder, `sync -f`, which puts the copies on the disk as the once-over does
// before each takes its name, then the old tree removed and the copy renamed in (which frees the old files'
// blocks, as the renames over them do).
// Given the launcher, also the upgrade start: the first start of this build after an older one left that
// tree and the player's launcher.json 0755/0644, with no note of this build's walk (the whole process,
// console `list`, which closes the folders and goes through each once, with all else a first start does),
// next to `chmod -R go-rwx` of the same tree. The first round checks that the start closed the tree and
// noted its walk, so that what is timed is that start and not an ordinary one.
// Usage: mv-bench-private-tree [work folder] [files] [rounds] [MarvoltLauncher]

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "bench.hpp"

using namespace mv::bench;

namespace {

void open_up(const fs::path& root) {
    ::chmod(root.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

void open_to_all(const fs::path& root) {
    ::chmod(root.c_str(), 0777);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
}

// A world as the game keeps it: region files of a few MB, and many small ones (player data, statistics).
std::uintmax_t write_world(const fs::path& world, std::size_t megabytes) {
    std::uintmax_t total = 0;
    std::string block(1 << 20, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (auto& c : block) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    fs::create_directories(world / "region");
    for (std::size_t i = 0; i * 4 < megabytes; ++i) {
        std::ofstream out(world / "region" / fmt::format("r.{}.{}.mca", i % 8, i / 8), std::ios::binary);
        for (int mb = 0; mb < 4; ++mb) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        total += 4 * block.size();
    }
    for (const char* folder : {"playerdata", "stats", "advancements", "data"}) {
        fs::create_directories(world / folder);
        for (int i = 0; i < 50; ++i) {
            std::ofstream(world / folder / fmt::format("{:08x}-player.dat", i), std::ios::binary)
                .write(block.data(), 10 * 1024);
            total += 10 * 1024;
        }
    }
    return total;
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

    // Both sides in alternating runs, the tree made as `prepare` leaves it before each, untimed; round -1 warms
    // both up. The medians of each, or nothing when a run failed.
    // `done_right`, when given, looks at what the first run of ours left, before anything is timed.
    const auto alternate =
        [&](const std::vector<std::string>& ours, const std::vector<std::string>& env,
            const std::vector<std::string>& theirs, const auto& prepare,
            const std::function<bool()>& done_right = {}) -> std::optional<std::pair<double, double>> {
        std::vector<double> a_runs, b_runs;
        for (int round = -1; round < rounds; ++round) {
            prepare();
            const auto a = run_process(ours, "/dev/null", {}, env);
            if (round < 0 && a.ok() && done_right && !done_right()) return std::nullopt;
            prepare();
            const auto b = run_process(theirs);
            if (!a.ok() || !b.ok()) {
                std::fprintf(stderr, "%s failed\n", (a.ok() ? theirs : ours).front().c_str());
                return std::nullopt;
            }
            if (round < 0) continue;
            a_runs.push_back(a.wall);
            b_runs.push_back(b.wall);
        }
        return std::pair{median(a_runs), median(b_runs)};
    };

    const std::vector<std::string> sweep = {(own_folder() / "mv-bench-private-tree-sweep").string(), tree.string()};
    const auto swept = alternate(sweep, {}, {"chmod", "-R", "go-w", tree.string()}, [&] { open_up(tree); });
    if (!swept) return 1;
    const auto [a, b] = *swept;
    std::printf("%zu files, %d rounds: sweep %.1f ms, chmod -R go-w %.1f ms (medians)\n", count, rounds, a * 1e3,
                b * 1e3);
    report("closed folder gone through", "× chmod -R go-w", a / b, 2.0,
           fmt::format("{:.1f} ms vs {:.1f} ms, {} files", a * 1e3, b * 1e3, count),
           fmt::format("whole processes, alternating, median of {}; {}", rounds, cores_note()));
    {
        const fs::path saves = work / "saves";
        const fs::path copy = work / "saves-copy";
        const std::uintmax_t bytes = write_world(saves / "world1", 200);
        const auto given = alternate({sweep.front(), saves.string(), "new-files"}, {},
                                     {"sh", "-c",
                                      fmt::format("cp -r '{0}' '{1}' && sync -f '{1}' && rm -r '{0}' && mv '{1}' '{0}'",
                                                  saves.string(), copy.string())},
                                     [&] {
                                         open_to_all(saves);
                                         fs::remove_all(copy);
                                         ::sync();
                                     });
        if (!given) return 1;
        const auto [e, f] = *given;
        std::printf("a 0666 world of %.0f MB, %d rounds: new files %.1f ms, by hand %.1f ms (medians)\n",
                    static_cast<double>(bytes) / 1e6, rounds, e * 1e3, f * 1e3);
        report("a 0666 tree of the player's with a 200 MB world: the once-over's new files",
               "× cp -r + sync -f + rm -r + mv", e / f, 1.2,
               fmt::format("{:.1f} ms vs {:.1f} ms, {:.0f} MB in 250 files", e * 1e3, f * 1e3, bytes / 1e6),
               fmt::format("whole processes, alternating, median of {}; {}", rounds, cores_note()));
        fs::remove_all(copy);
        fs::remove_all(saves);
    }
    if (argc > 4) {
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                              "HOME=" + work.string(),
                                              "XDG_CONFIG_HOME=" + (work / "config").string(),
                                              "MARVOLT_HOME=" + tree.string(),
                                              "MARVOLT_NO_UPDATE=1",
                                              "LANG=C.UTF-8"};
        fs::create_directories(work / "config");
        // The player's settings as the launcher keeps them, among the files it reads at every start.
        if (!run_process({argv[4], "add", "first", "--user", "First"}, "/dev/null", {}, env).ok()) {
            std::fprintf(stderr, "`%s add` failed\n", argv[4]);
            return 1;
        }
        // As an older build leaves it: open folders and files (0755/0644), and no note that this build went
        // through them, so that every timed start is the first of this build.
        const auto older = [&] {
            open_up(tree);
            for (const char* note : {"private-sweep.done", "private-sweep.pending"}) fs::remove(tree / note);
        };
        // The start timed is the upgrade start only if it closed the tree and noted its walk.
        const auto upgraded = [&] {
            struct stat st {};
            const bool closed =
                ::stat((tree / "assets" / "objects" / "01").c_str(), &st) == 0 && (st.st_mode & 077) == 0;
            if (!closed || !fs::exists(tree / "private-sweep.done"))
                std::fprintf(stderr, "the start did not close the tree or note its walk: not the upgrade start\n");
            return closed && fs::exists(tree / "private-sweep.done");
        };
        const auto started =
            alternate({argv[4], "list"}, env, {"chmod", "-R", "go-rwx", tree.string()}, older, upgraded);
        if (!started) return 1;
        const auto [c, d] = *started;
        std::printf("%zu files, %d rounds: first start %.1f ms, chmod -R go-rwx %.1f ms (medians)\n", count, rounds,
                    c * 1e3, d * 1e3);
        report("the upgrade start: the first of this build over a 0755/0644 tree an older build left",
               "× chmod -R go-rwx", c / d, 2.0,
               fmt::format("{:.1f} ms vs {:.1f} ms, {} files", c * 1e3, d * 1e3, count),
               fmt::format("whole launcher process (console list) and whole chmod, alternating, median of {}; {}",
                           rounds, cores_note()));
    }
    fs::remove_all(work);
    return 0;
}
