#pragma once
// The local world: every outside service of the launcher on 127.0.0.1, built on the fakes of tests/fakes,
// with believable data and just enough memory to behave like the real ones for one player (sign-in with a
// device code that is approved after a few polls, a profile with a skin, friends who answer, a signed game
// release and a newer signed launcher, a news feed, a hosted server, a Discord client).
//
// Each service has its own server, so that a launcher pointed at the world through MARVOLT_<SERVICE>_BASE
// keeps every service on its own address exactly as it does in production.

#include <array>
#include <cstdint>
#include <set>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/json.hpp"
#include "mv/fakes/server.hpp"

namespace mv::world {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::RecordedRequest;
using fakes::Reply;

struct WorldOptions {
    fs::path key_file;       // the secret half of the world's release key (hexadecimal)
    fs::path game_exe;       // the demo game, packed as Marvolt.exe
    int game_exit_code = 0;  // what the demo game ends with
    int game_seconds = 4;    // how long its window stays
    fs::path launcher_exe;   // the newer launcher to offer; empty: no launcher release
    std::string launcher_version;
    fs::path discord_dir;   // where discord-ipc-0 goes; empty: where the launcher looks first
    int approve_after = 3;  // device-code polls answered "pending" before the sign-in is approved
    bool quiet = false;     // no line per request
};

// One line on standard output, "[world] " first; safe from any thread.
void say(std::string_view line);
void set_quiet(bool quiet);

// A handler that logs "<service> <method> <target> -> <status>" before answering.
fakes::Handler logged(std::string service, fakes::Handler handler);

// The JSON body of a request, or null when it is not JSON.
Json json_body(const RecordedRequest& r);
Reply json_reply(const Json& value, int status = 200);
// The maker's services' error shape: {"error":{"code":CODE,"message":TEXT}}.
Reply error_reply(int status, std::string_view code, std::string_view message);
// The bearer token of the request, or empty.
std::string bearer(const RecordedRequest& r);

// The one player of the world and what the services remember about them.
struct Player {
    std::string name = "Kestrel42";
    std::string uuid = "5c8b3f2a9d4e4f6b8a1c2d3e4f5a6b7c";
    std::string skin_hash;  // texture name of the active skin
    bool slim = false;
};

// What several services share: the player, the skin textures and the addresses of the services that
// others point to.
class WorldState {
public:
    std::mutex mutex;
    Player player;
    std::map<std::string, std::string> textures;  // texture name -> PNG
    std::string textures_base;
    std::string content_base;
    std::string ms_base;
    std::set<std::string> joined_server_ids;  // what the session server saw joined

    std::string next_id(std::string_view prefix);

private:
    std::uint64_t counter_ = 0;
};

// The services, one file each.
struct SignInServers {
    FakeServer ms_live, ms_login, xbl_user, xbl_xsts;
};
void serve_sign_in(SignInServers& servers, WorldState& state, int approve_after);

struct MinecraftServers {
    FakeServer services, session, mojang_api, textures;
};
void serve_minecraft(MinecraftServers& servers, WorldState& state);

struct MojangServers {
    FakeServer meta, piston, resources, launcher, launcher_meta;
};
// The Minecraft version the game release names, with its client and a few assets.
inline constexpr std::string_view kMinecraftVersion = "26.3";
void serve_mojang(MojangServers& servers);

// The friends and cosmetics service; the cape pictures are served by the content server. A friend plays on
// `friend_server` (an address of a server-list status server).
void serve_friends(FakeServer& friends, FakeServer& content, WorldState& state, const std::string& friend_server);
void serve_hosting(FakeServer& hosting, WorldState& state);
void serve_content(FakeServer& content, WorldState& state, const std::vector<std::string>& partner_addresses);

// The release server: the signed game release and, when one is given, the signed newer launcher.
class Releases {
public:
    Releases(FakeServer& server, const WorldOptions& options);
    // Builds and serves the game release of this version and build (the first one at start).
    void publish_game(const std::string& version, std::uint64_t build);
    std::string game_version() const;
    // The public half of the world's key: what a launcher must trust to install from the world.
    const std::array<std::uint8_t, 32>& public_key() const { return public_; }

private:
    FakeServer& server_;
    const WorldOptions& options_;
    std::array<std::uint8_t, 64> secret_{};
    std::array<std::uint8_t, 32> public_{};
    mutable std::mutex mutex_;
    std::string game_version_;
};

// A Discord client on the local socket that logs the presence it is sent.
class DiscordStandIn {
public:
    explicit DiscordStandIn(const fs::path& dir);
    ~DiscordStandIn();
    fs::path socket() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A Minecraft server that answers the server-list status ping (handshake, status, ping) on 127.0.0.1.
class StatusServer {
public:
    StatusServer(std::string motd, int max_players);
    ~StatusServer();
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole world, every service listening once it is made. A small control server changes it while it
// runs: POST /game/next publishes the next game release (1.1.0, then 1.2.0, ...), POST /game/republish
// publishes the current version again with the next build, GET /state answers {"game": version}, POST
// /quit calls `on_quit`.
class World {
public:
    explicit World(WorldOptions options, std::function<void()> on_quit = {});
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // "MARVOLT_<SERVICE>_BASE=<base>" for every service of the launcher, then "MV_WORLD_CONTROL=<base>",
    // one line each.
    std::string env_lines() const;
    // The environment a launcher needs to use the world, as name and value.
    std::map<std::string, std::string> env() const;
    std::string control_base() const;
    Releases& releases();
    // Where the Discord stand-in listens; empty when no socket was free.
    fs::path discord_socket() const;
    // The world's Minecraft servers that answer the server-list ping: name and address ("127.0.0.1:port"),
    // for a player to add to the launcher's server list.
    std::vector<std::pair<std::string, std::string>> status_servers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mv::world
