/*
 * Runs every fake launcher service on its own loopback server around one shared WorldState.
 * World's constructor builds an Impl holding all the servers, hands each group with the shared
 * state to its serve_* function, publishes game release 1.0.0 as build 100, then registers the
 * control routes that publish further releases or call on_quit. env() and env_lines() turn the
 * service table into the launcher's base variables, using the address each server reports, and
 * fail if any listed service has no server here.
 */
#include <fmt/format.h>

#include "mv/common/services.hpp"
#include "world.hpp"

namespace mv::world {

struct World::Impl {
    // Declared before discord and releases because their initializers in the constructor read it;
    // moved lower, they would read an unconstructed member.
    WorldOptions options;
    // The state first: the servers' handlers use it until the servers have stopped.
    WorldState state;
    SignInServers sign_in;
    MinecraftServers minecraft;
    MojangServers mojang;
    // control carries only the routes registered in World's constructor and is left out of
    // bases(), so env() never lists it.
    FakeServer friends, hosting, content, updates, control;
    // The MOTD starts with the name status_servers() reports, which the tests look for in the ping
    // answer; the number is the player limit.
    StatusServer emberfall{"Emberfall · survival with friends", 100};
    StatusServer skyreach{"Skyreach · sky islands", 60};
    DiscordStandIn discord;
    // Declared after updates, which its initializer takes by reference, so that server already
    // exists when Releases is built.
    Releases releases;
    // How many times /game/next has run: 0 until the first call, which makes it 1 and publishes
    // "1.1.0".
    int next_minor = 0;
    // Build of the latest published game release; starts equal to the build given to the first
    // publish_game in the constructor.
    std::uint64_t game_build = 100;

    explicit Impl(WorldOptions o) : options(std::move(o)), discord(options.discord_dir), releases(updates, options) {}

    // Keys must cover every service in service_table(), or env() throws.
    std::map<Service, std::string> bases() const {
        return {
            {Service::MsLive, sign_in.ms_live.base()},
            {Service::MsLogin, sign_in.ms_login.base()},
            {Service::XblUser, sign_in.xbl_user.base()},
            {Service::XblXsts, sign_in.xbl_xsts.base()},
            {Service::McServices, minecraft.services.base()},
            {Service::McSession, minecraft.session.base()},
            {Service::MojangApi, minecraft.mojang_api.base()},
            {Service::MojangMeta, mojang.meta.base()},
            {Service::Resources, mojang.resources.base()},
            {Service::MojangLauncher, mojang.launcher.base()},
            {Service::MojangLauncherMeta, mojang.launcher_meta.base()},
            {Service::MojangPiston, mojang.piston.base()},
            {Service::Textures, minecraft.textures.base()},
            {Service::Friends, friends.base()},
            {Service::Hosting, hosting.base()},
            {Service::Content, content.base()},
            {Service::Update, updates.base()},
        };
    }
};

World::World(WorldOptions options, std::function<void()> on_quit) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& w = *impl_;
    // Set before any handler is registered, so logging follows the option from the first request.
    set_quiet(w.options.quiet);
    serve_sign_in(w.sign_in, w.state, w.options.approve_after);
    serve_minecraft(w.minecraft, w.state);
    serve_mojang(w.mojang);
    // One address serves twice: friends get it as the server a friend plays on, and content gets
    // it as the first partner.
    const std::string emberfall = fmt::format("127.0.0.1:{}", w.emberfall.port());
    serve_friends(w.friends, w.content, w.state, emberfall);
    serve_hosting(w.hosting, w.state);
    // Partner order is Emberfall then Skyreach, so partners[0] in the feed is Emberfall.
    serve_content(w.content, w.state, {emberfall, fmt::format("127.0.0.1:{}", w.skyreach.port())});
    w.releases.publish_game("1.0.0", 100);

    // Handlers capture the Impl pointer, the object whose counters and releases they change.
    w.control.on("POST", "/game/next", [impl = impl_.get()](const RecordedRequest&) {
        const int minor = ++impl->next_minor;
        const std::string version = fmt::format("1.{}.0", minor);
        // The build comes from the minor alone: minor 1 gives 110, minor 2 gives 120, so a
        // republished build such as 101 is overtaken by the next call.
        impl->game_build = 100 + 10 * static_cast<std::uint64_t>(minor);
        impl->releases.publish_game(version, impl->game_build);
        return json_reply(Json{{"game", version}});
    });
    // The release on offer again under its own version with the next build, as a rebuilt release is
    // published: an update for whoever has the earlier build.
    w.control.on("POST", "/game/republish", [impl = impl_.get()](const RecordedRequest&) {
        const std::string version = impl->releases.game_version();
        // Pre-increment gives the new release a build one above the last: 110 becomes 111.
        impl->releases.publish_game(version, ++impl->game_build);
        return json_reply(Json{{"game", version}, {"build", impl->game_build}});
    });
    w.control.on("GET", "/state", [impl = impl_.get()](const RecordedRequest&) {
        return json_reply(Json{{"game", impl->releases.game_version()}});
    });
    // With no on_quit given, the route still answers 204 and does nothing else.
    w.control.on("POST", "/quit", [on_quit = std::move(on_quit)](const RecordedRequest&) {
        if (on_quit) on_quit();
        return Reply::empty(204);
    });
}

// Defaulted here, where Impl is complete, as the unique_ptr's deleter requires.
World::~World() = default;

std::map<std::string, std::string> World::env() const {
    std::map<std::string, std::string> out;
    const auto bases = impl_->bases();
    for (const auto& info : service_table()) {
        const auto it = bases.find(info.service);
        // info.key names the missing service in the message.
        if (it == bases.end()) throw std::runtime_error(fmt::format("the world has no {}", info.key));
        out[service_env_name(info.service)] = it->second;
    }
    return out;
}

std::string World::env_lines() const {
    std::string lines;
    const auto values = env();
    for (const auto& info : service_table()) {
        const std::string name = service_env_name(info.service);
        // at() cannot miss here: env() has already put in one value per service_table() entry, or
        // thrown.
        lines += fmt::format("{}={}\n", name, values.at(name));
    }
    // The control line comes after all service lines.
    return lines + fmt::format("MV_WORLD_CONTROL={}\n", control_base());
}

std::string World::control_base() const { return impl_->control.base(); }
Releases& World::releases() { return impl_->releases; }
fs::path World::discord_socket() const { return impl_->discord.socket(); }

std::vector<std::pair<std::string, std::string>> World::status_servers() const {
    return {{"Emberfall", fmt::format("127.0.0.1:{}", impl_->emberfall.port())},
            {"Skyreach", fmt::format("127.0.0.1:{}", impl_->skyreach.port())}};
}

}  // namespace mv::world
