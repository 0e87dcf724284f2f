// What `play` adds for the digest of the installed release's program, and what the readiness check costs a
// start once the program's digest is noted.
//
//     mv-bench-release-program <MarvoltLauncher-demo> <its world-release.key> <work folder>
//                              [--against <the build before's MarvoltLauncher-demo> <its world-release.key>]
//
// A home holds a 200 MB release program (a script that ends at once, padded with a comment) and its installed
// record, signed with the world's key the demo launcher trusts. Row one: the whole `play` of it, against the
// whole `play` of the same program chosen by the player (MARVOLT_GAME_EXE: started, never hashed); the
// difference of the two, median of the rounds, is what the digest adds, set against `sha256sum` of the program,
// all three alternating. Row two, given the build before a change: `update-check` at a loopback release server
// (python3 -m http.server) that offers the installed release, which finds the program unchanged, against the
// same `update-check` of that build in a home of its own, alternating.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench.hpp"
#include "builders.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/release/installed.hpp"

namespace fs = std::filesystem;
using namespace mv::bench;

namespace {

constexpr std::size_t kProgramSize = 200u << 20;

struct Home {
    fs::path root;
    std::vector<std::string> env;
};

std::optional<mv::release::testing::TestSigner> signer_from(const fs::path& key_file) {
    mv::release::testing::TestSigner signer;
    auto text = mv::read_file(key_file);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    const auto secret = mv::hex_decode(*text);
    if (!secret || secret->size() != signer.secret_key.size()) return std::nullopt;
    std::copy(secret->begin(), secret->end(), signer.secret_key.begin());
    std::copy(secret->end() - 32, secret->end(), signer.public_key.begin());
    return signer;
}

// A home with the program and its signed record, and the release as a server offers it in `served`.
std::optional<Home> make_home(const fs::path& root, const std::string& program, const fs::path& key_file,
                              const std::string& update_base, const fs::path& served) {
    auto signer = signer_from(key_file);
    if (!signer) {
        std::fprintf(stderr, "cannot read the world's key %s\n", key_file.c_str());
        return std::nullopt;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    for (const fs::path& folder : {root, root / "home" / "game", root / "user" / "config", root / "run"}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
    }
    for (fs::path up = root / "home" / "game"; up != root; up = up.parent_path()) ::chmod(up.c_str(), 0700);
    const fs::path game = root / "home" / "game";
    if (!mv::write_file(game / "Marvolt.exe", program, 0755)) return std::nullopt;
    mv::release::testing::record_installed(game, *signer);
    if (!mv::write_file(root / "home" / "launcher.json", R"({"profiles": [["Solo", "", "Alex", false]]})", 0600))
        return std::nullopt;
    fs::create_directories(served);
    fs::copy_file(game / "installed.json", served / "marvolt_latest.json", fs::copy_options::overwrite_existing);
    fs::copy_file(game / "installed.json.sig", served / "marvolt_latest.json.sig",
                  fs::copy_options::overwrite_existing);
    Home home{root,
              {"MARVOLT_HOME=" + (root / "home").string(), "HOME=" + (root / "user").string(),
               "XDG_CONFIG_HOME=" + (root / "user" / "config").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
               "MARVOLT_UPDATE_BASE=" + update_base, "PATH=/usr/bin:/bin"}};
    return home;
}

// A loopback server of the files in `folder`, ended with the object.
struct Served {
    pid_t pid = -1;
    std::string base;
    Served(const fs::path& folder, int port) : base(fmt::format("http://127.0.0.1:{}", port)) {
        pid = ::fork();
        if (pid == 0) {
            ::freopen("/dev/null", "w", stderr);
            ::freopen("/dev/null", "w", stdout);
            const std::string p = std::to_string(port);
            ::execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.c_str(),
                     p.c_str(), nullptr);
            ::_exit(127);
        }
        ::usleep(700'000);
    }
    ~Served() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::vector<std::string> with(std::vector<std::string> env, const std::string& more) {
    env.push_back(more);
    return env;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s <MarvoltLauncher-demo> <world-release.key> <work> [--against <launcher> <key>]\n",
                     argv[0]);
        return 2;
    }
    const fs::path launcher = argv[1], key = argv[2], work = argv[3];
    const bool against = argc >= 7 && std::string(argv[4]) == "--against";
    const int rounds = 9;
    std::string program = "#!/bin/sh\nexit 0\n";
    program.resize(kProgramSize, '#');

    const int port = 20000 + static_cast<int>(::getpid() % 20000);
    Served served(work / "served", port);
    auto home = make_home(work / "this", program, key, served.base, work / "served");
    if (!home) return 1;
    const fs::path exe = home->root / "home" / "game" / "Marvolt.exe";

    const std::vector<std::string> play = {launcher.string(), "play"};
    const auto chosen_env = with(home->env, "MARVOLT_GAME_EXE=" + exe.string());
    const std::vector<std::string> sum = {"sha256sum", exe.string()};
    // Warm: the page cache holds the program, and the first start's walk is done.
    for (int i = 0; i < 2; ++i) {
        if (!run_process(play, "/dev/null", {}, home->env).ok() ||
            !run_process(play, "/dev/null", {}, chosen_env).ok() || !run_process(sum).ok()) {
            std::fprintf(stderr, "a warm-up run failed (play of the release, play of the chosen program, sha256sum)\n");
            return 1;
        }
    }
    std::vector<double> added, sums, hashed_walls, chosen_walls;
    for (int round = 0; round < rounds; ++round) {
        double hashed = 0, chosen = 0, summed = 0;
        for (int turn = 0; turn < 3; ++turn) switch ((round + turn) % 3) {
                case 0: hashed = run_process(play, "/dev/null", {}, home->env).wall; break;
                case 1: chosen = run_process(play, "/dev/null", {}, chosen_env).wall; break;
                default: summed = run_process(sum).wall; break;
            }
        added.push_back(hashed - chosen);
        sums.push_back(summed);
        hashed_walls.push_back(hashed);
        chosen_walls.push_back(chosen);
    }
    report("play's digest of a 200 MB release program", "time play adds × sha256sum", median(added) / median(sums), 1.1,
           fmt::format("{:.1f} ms added ({:.1f} ms play of the release vs {:.1f} ms of the same program chosen) vs "
                       "{:.1f} ms",
                       median(added) * 1e3, median(hashed_walls) * 1e3, median(chosen_walls) * 1e3, median(sums) * 1e3),
           fmt::format("whole processes (the demo launcher's play, sha256sum), alternating, median of {}; {}", rounds,
                       cores_note()));

    if (!against) {
        std::fprintf(stderr, "no --against: the readiness check's row needs the build before the change\n");
        return 0;
    }
    const Served other_served(work / "served-other", port + 1);
    auto other = make_home(work / "other", program, argv[6], other_served.base, work / "served-other");
    if (!other) return 1;
    const std::vector<std::string> check = {launcher.string(), "update-check"};
    const std::vector<std::string> other_check = {argv[5], "update-check"};
    for (int i = 0; i < 2; ++i)
        if (!run_process(check, "/dev/null", {}, home->env).ok() ||
            !run_process(other_check, "/dev/null", {}, other->env).ok()) {
            std::fprintf(stderr, "a warm-up update-check failed\n");
            return 1;
        }
    std::vector<double> ours, theirs;
    const int check_rounds = 21;
    for (int round = 0; round < check_rounds; ++round) {
        if (round % 2 == 0) {
            ours.push_back(run_process(check, "/dev/null", {}, home->env).wall);
            theirs.push_back(run_process(other_check, "/dev/null", {}, other->env).wall);
        } else {
            theirs.push_back(run_process(other_check, "/dev/null", {}, other->env).wall);
            ours.push_back(run_process(check, "/dev/null", {}, home->env).wall);
        }
    }
    report("update-check finding the 200 MB release program unchanged (its digest noted)",
           "× the build before this change", median(ours) / median(theirs), 1.05,
           fmt::format("{:.1f} ms vs {:.1f} ms", median(ours) * 1e3, median(theirs) * 1e3),
           fmt::format("whole processes at a loopback release server, each build in a home of its own, alternating "
                       "which goes first, median of {}; {}",
                       check_rounds, cores_note()));
    return 0;
}
