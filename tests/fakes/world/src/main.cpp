// mv-fakeworld: the local world for end-to-end runs and the demo. Serves every outside service of the
// launcher on 127.0.0.1, prints the MARVOLT_<SERVICE>_BASE lines that point a launcher at it (and writes
// them to --env-file when given, once everything listens), then runs until SIGINT or SIGTERM.
//
// A small control server (MV_WORLD_CONTROL) lets a test or the demo change the world while it runs:
//   POST /game/next   publishes the next game release (1.1.0, then 1.2.0, ...)
//   GET  /state       {"game": version}
//   POST /quit        ends the world

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/common/services.hpp"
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

bool write_env_file(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    auto args = parse_args(argc, argv);
    if (!args) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    set_quiet(args->options.quiet);

    // Every thread started from here on inherits the blocked signals; main waits for them below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        WorldState state;
        SignInServers sign_in;
        MinecraftServers minecraft;
        MojangServers mojang;
        FakeServer friends, hosting, content, updates, control;
        StatusServer emberfall("Emberfall · survival with friends", 100);
        StatusServer skyreach("Skyreach · sky islands", 60);
        DiscordStandIn discord(args->options.discord_dir);

        serve_sign_in(sign_in, state, args->options.approve_after);
        serve_minecraft(minecraft, state);
        serve_mojang(mojang);
        const std::string emberfall_address = fmt::format("127.0.0.1:{}", emberfall.port());
        serve_friends(friends, content, state, emberfall_address);
        serve_hosting(hosting, state);
        serve_content(content, state, {emberfall_address, fmt::format("127.0.0.1:{}", skyreach.port())});
        Releases releases(updates, args->options);
        releases.publish_game("1.0.0", 100);

        auto next_minor = std::make_shared<int>(0);
        control.on("POST", "/game/next", [&releases, next_minor](const RecordedRequest&) {
            const int minor = ++*next_minor;
            const std::string version = fmt::format("1.{}.0", minor);
            releases.publish_game(version, 100 + 10 * static_cast<std::uint64_t>(minor));
            return json_reply(mv::Json{{"game", version}});
        });
        control.on("GET", "/state", [&releases](const RecordedRequest&) {
            return json_reply(mv::Json{{"game", releases.game_version()}});
        });
        control.on("POST", "/quit", [](const RecordedRequest&) {
            ::kill(::getpid(), SIGTERM);
            return Reply::empty(204);
        });

        const std::map<mv::Service, std::string> bases{
            {mv::Service::MsLive, sign_in.ms_live.base()},
            {mv::Service::MsLogin, sign_in.ms_login.base()},
            {mv::Service::XblUser, sign_in.xbl_user.base()},
            {mv::Service::XblXsts, sign_in.xbl_xsts.base()},
            {mv::Service::McServices, minecraft.services.base()},
            {mv::Service::McSession, minecraft.session.base()},
            {mv::Service::MojangApi, minecraft.mojang_api.base()},
            {mv::Service::MojangMeta, mojang.meta.base()},
            {mv::Service::Resources, mojang.resources.base()},
            {mv::Service::MojangLauncher, mojang.launcher.base()},
            {mv::Service::MojangLauncherMeta, mojang.launcher_meta.base()},
            {mv::Service::MojangPiston, mojang.piston.base()},
            {mv::Service::Textures, minecraft.textures.base()},
            {mv::Service::Friends, friends.base()},
            {mv::Service::Hosting, hosting.base()},
            {mv::Service::Content, content.base()},
            {mv::Service::Update, updates.base()},
        };
        std::string lines;
        for (const auto& info : mv::service_table()) {
            const auto it = bases.find(info.service);
            if (it == bases.end()) throw std::runtime_error(fmt::format("the world has no {}", info.key));
            lines += fmt::format("{}={}\n", mv::service_env_name(info.service), it->second);
        }
        lines += fmt::format("MV_WORLD_CONTROL={}\n", control.base());
        std::fputs(lines.c_str(), stdout);
        std::fflush(stdout);
        if (!args->env_file.empty() && !write_env_file(args->env_file, lines))
            throw std::runtime_error(fmt::format("cannot write {}", args->env_file.string()));
        if (auto socket = discord.socket(); !socket.empty()) say(fmt::format("discord listens on {}", socket.string()));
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
