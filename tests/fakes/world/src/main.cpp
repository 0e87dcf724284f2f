// mv-fakeworld: the local world for end-to-end runs and the demo. Serves every outside service of the
// launcher on 127.0.0.1, prints the MARVOLT_<SERVICE>_BASE lines that point a launcher at it (and writes
// them to --env-file when given, once everything listens), then runs until SIGINT or SIGTERM.
//
// MV_WORLD_CONTROL is the world's control server (see World in world.hpp); its /quit ends the program.

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "world.hpp"

namespace {

using namespace mv::world;

constexpr std::string_view kUsage =
    "usage: mv-fakeworld [--env-file FILE] [--key FILE] [--game FILE] [--game-exit-code N] [--game-seconds N]\n"
    "                    [--launcher FILE --launcher-version VERSION | --no-launcher] [--discord-dir DIR]\n"
    "                    [--approve-after N] [--quiet]\n";

std::optional<int> number(std::string_view text, int low, int high) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

struct Args {
    WorldOptions options;
    fs::path env_file;
};

std::optional<Args> parse_args(int argc, char** argv) {
    Args a;
    a.options.key_file = MV_WORLD_KEY_FILE;
    a.options.game_exe = MV_WORLD_GAME_EXE;
    a.options.launcher_exe = MV_WORLD_LAUNCHER_EXE;
    a.options.launcher_version = MV_WORLD_LAUNCHER_VERSION;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto take = [&]() -> const char* {
            if (value) ++i;
            return value;
        };
        if (arg == "--quiet") {
            a.options.quiet = true;
        } else if (arg == "--no-launcher") {
            a.options.launcher_exe.clear();
        } else if (!value) {
            return std::nullopt;
        } else if (arg == "--env-file") {
            a.env_file = take();
        } else if (arg == "--key") {
            a.options.key_file = take();
        } else if (arg == "--game") {
            a.options.game_exe = take();
        } else if (arg == "--launcher") {
            a.options.launcher_exe = take();
        } else if (arg == "--launcher-version") {
            a.options.launcher_version = take();
        } else if (arg == "--discord-dir") {
            a.options.discord_dir = take();
        } else if (arg == "--game-exit-code") {
            const auto n = number(take(), 0, 255);
            if (!n) return std::nullopt;
            a.options.game_exit_code = *n;
        } else if (arg == "--game-seconds") {
            const auto n = number(take(), 1, 600);
            if (!n) return std::nullopt;
            a.options.game_seconds = *n;
        } else if (arg == "--approve-after") {
            const auto n = number(take(), 0, 1000);
            if (!n) return std::nullopt;
            a.options.approve_after = *n;
        } else {
            return std::nullopt;
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    auto args = parse_args(argc, argv);
    if (!args) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }

    // Every thread started from here on inherits the blocked signals; main waits for them below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        World world(args->options, [] { ::kill(::getpid(), SIGTERM); });
        const std::string lines = world.env_lines();
        std::fputs(lines.c_str(), stdout);
        std::fflush(stdout);
        // Whole or not at all, under a fresh temporary name: the file is in the demo's folder, where a name
        // of its own could have been planted.
        if (!args->env_file.empty()) {
            if (auto written = mv::write_file_atomic(args->env_file, lines); !written)
                throw std::runtime_error(
                    fmt::format("cannot write {}: {}", args->env_file.string(), written.error().display()));
        }
        if (auto socket = world.discord_socket(); !socket.empty())
            say(fmt::format("discord listens on {}", socket.string()));
        for (const auto& [name, address] : world.status_servers())
            say(fmt::format("Minecraft server {} on {} (add it on the Servers page: Add server)", name, address));
        say("ready");

        int received = 0;
        sigwait(&signals, &received);
        say("stopping");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mv-fakeworld: %s\n", e.what());
        return 1;
    }
    return 0;
}
