// The first start on a machine with the former product's data folder: the console tool's `list` (the real
// executable, as a process) copies the old folder of 5,000 small files (10 KB) into its new data folder, so
// that every copy is whole at a kill and after a power cut. Next to it, `cp -a` of the same folder to the
// same disk and then `sync -f`, which gives the same promise at the end and none on the way. Both sides are
// whole processes on the processors this benchmark was given (run it under taskset to choose them), in
// alternating rounds; before each timed run the earlier run's copy is removed and the disk synced.
// With --against, the first `list` of another build of the launcher (the one a change started from, say)
// takes its turn in the same rounds, and gets a row of its own against the same `cp -a` + `sync -f`.
// Usage: mv-bench-migration [--against <other MarvoltLauncher>] <MarvoltLauncher> [work folder] [rounds]

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "bench.hpp"
#include "mv/common/files.hpp"
#include "mv/home/config.hpp"

using namespace mv;
using namespace mv::bench;

namespace {

constexpr int kFiles = 5000;
constexpr std::size_t kFileSize = 10 * 1024;
// A few folders, as an old data folder has them: skins, worlds' saves, screenshots.
constexpr const char* kFolders[] = {"skins", "worlds/survival", "worlds/creative", "screenshots", "notes"};

bool make_old_folder(const fs::path& old) {
    home::Config config;
    for (int i = 0; i < 3; ++i)
        config.profiles.push_back(
            {fmt::format("profile-{}", i), "mc.example.net:25565", fmt::format("Player{}", i), false});
    fs::create_directories(old);
    if (!write_file(old / "launcher.json", home::config_file_text(config))) return false;
    std::string bytes(kFileSize, '\0');
    for (int i = 0; i < kFiles; ++i) {
        const fs::path folder = old / kFolders[i % std::size(kFolders)];
        fs::create_directories(folder);
        for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>('a' + (i * 31 + j * 7) % 26);
        if (!write_file(folder / fmt::format("file-{:05}.dat", i), bytes)) return false;
    }
    return true;
}

std::size_t files_below(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) ++n;
    return n;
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
                     "usage: mv-bench-migration [--against <other MarvoltLauncher>] <MarvoltLauncher> [work folder] "
                     "[rounds]\n");
        return 2;
    }
    const std::string launcher = argv[1];
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "mv-bench-migration";
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 7;
    fs::remove_all(work);
    // The default layout: the old folder "mirevane" and the new ".marvolt" side by side in XDG_DATA_HOME.
    const fs::path share = work / "share", old = share / "mirevane", data = share / ".marvolt";
    const fs::path copied = work / "cp" / "mirevane";
    if (!make_old_folder(old)) {
        std::fprintf(stderr, "cannot make the old folder in %s\n", work.c_str());
        return 1;
    }
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (work / "user").string(),
                                          "XDG_DATA_HOME=" + share.string(),
                                          "XDG_CONFIG_HOME=" + (work / "user" / "config").string(), "LANG=C.UTF-8"};
    const auto fresh = [&] {
        fs::remove_all(data);
        fs::remove_all(work / "user");
        fs::remove_all(copied.parent_path());
        fs::create_directories(copied.parent_path());
        run_process({"/bin/sync", "-f", work.string()});
    };
    // One side's first `list`, from a fresh data folder; nothing when it failed or, in the first round, did
    // not copy the whole old folder.
    const auto first_list = [&](const std::string& exe, bool check) -> std::optional<double> {
        fresh();
        const auto run = run_process({exe, "list"}, "/dev/null", {}, env);
        if (!run.ok()) {
            std::fprintf(stderr, "`%s list` failed\n", exe.c_str());
            return std::nullopt;
        }
        if (check && (files_below(data) < kFiles + 1 || !fs::exists(data / ".migrated"))) {
            std::fprintf(stderr, "`%s list` did not copy the old folder (%zu files)\n", exe.c_str(), files_below(data));
            return std::nullopt;
        }
        return run.wall;
    };
    const auto copy_and_sync = [&]() -> std::optional<double> {
        fresh();
        const auto b = run_process({"/bin/cp", "-a", old.string(), copied.string()}, "/dev/null", {}, env);
        const auto c = run_process({"/bin/sync", "-f", copied.string()}, "/dev/null", {}, env);
        if (!b.ok() || !c.ok()) {
            std::fprintf(stderr, "`cp -a` or `sync -f` failed\n");
            return std::nullopt;
        }
        return b.wall + c.wall;
    };
    const std::string cores = cores_note();
    // The sides of a round, in turns that shift each round so that none always follows the same one.
    const int sides = against.empty() ? 2 : 3;
    std::vector<double> ours, theirs, other_build;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms the page cache and checks the copies
        const bool check = round < 0;
        double times[3] = {};
        for (int turn = 0; turn < sides; ++turn) {
            const int side = (turn + std::max(round, 0)) % sides;
            const auto time = side == 0   ? first_list(launcher, check)
                              : side == 1 ? copy_and_sync()
                                          : first_list(against, check);
            if (!time) return 1;
            times[side] = *time;
        }
        if (round < 0) continue;
        ours.push_back(times[0]);
        theirs.push_back(times[1]);
        if (sides == 3) other_build.push_back(times[2]);
        std::fprintf(stderr, "round %d: list %.3f s, cp -a + sync -f %.3f s", round, times[0], times[1]);
        if (sides == 3) std::fprintf(stderr, ", the other build's list %.3f s", times[2]);
        std::fprintf(stderr, "\n");
    }
    const double a = median(ours), b = median(theirs);
    std::printf("%d files of %zu KB: first list %.2f s, cp -a then sync -f %.2f s (medians of %d)\n", kFiles,
                kFileSize >> 10, a, b, rounds);
    const std::string work_name =
        fmt::format("first `list` copying the old folder, {} files of {} KB", kFiles, kFileSize >> 10);
    const std::string how = fmt::format(
        "whole processes on the same disk, a fresh data folder and a synced disk before each, alternating{}, "
        "median of {}; {}",
        sides == 3 ? " with the other build's first `list`" : "", rounds, cores);
    report(work_name, "× cp -a then sync -f", a / b, 1.2, fmt::format("{:.3f} s vs {:.3f} s", a, b), how);
    if (sides == 3) {
        const double c = median(other_build);
        std::printf("the other build's first list %.2f s\n", c);
        report(work_name + ", the other build", "× cp -a then sync -f", c / b, 1.2,
               fmt::format("{:.3f} s vs {:.3f} s; the other build: {}", c, b, against), how);
    }
    fs::remove_all(work);
    return 0;
}
