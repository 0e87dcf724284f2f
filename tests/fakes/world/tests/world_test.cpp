// The world held to what the launcher's own libraries expect of it: each road walked against it through
// the real client code (sign-in, game job with the Minecraft data, self-update, news feed, server ping),
// so that a fault of the world shows here before it shows as a puzzling end-to-end failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

#include "builders.hpp"
#include "mv/assets/mojang_assets.hpp"
#include "mv/auth/device_code.hpp"
#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"
#include "mv/auth/refresh.hpp"
#include "mv/home/layout.hpp"
#include "mv/http/client.hpp"
#include "mv/content/feed.hpp"
#include "mv/game/game_job.hpp"
#include "mv/protocol/ping.hpp"
#include "mv/selfupdate/check.hpp"
#include "mv/selfupdate/install.hpp"
#include "world.hpp"

namespace {

namespace fs = std::filesystem;
using mv::game::GameJobOutcome;
using mv::release::testing::TempDir;

// An unopened file reads as an empty string, so comparing a missing file with an empty one passes.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members start in declaration order: dir first, then the world built on it, then env read from
// that world; each test gets a fresh world.
class WorldTest : public ::testing::Test {
protected:
    TempDir dir;
    mv::world::World world{options(dir)};
    std::map<std::string, std::string> env = world.env();

    // One pending poll is enough to show the approval path while keeping sign-in quick; quiet
    // keeps test output free of request lines.
    static mv::world::WorldOptions options(const TempDir& dir) {
        mv::world::WorldOptions o;
        o.key_file = MV_WORLD_KEY_FILE;
        o.game_exe = MV_WORLD_GAME_EXE;
        // Any program stands in for the newer launcher here: only its bytes travel.
        o.launcher_exe = MV_WORLD_GAME_EXE;
        o.launcher_version = "0.7.0";
        o.discord_dir = dir / "run";
        o.approve_after = 1;
        o.quiet = true;
        // Created up front because the world places discord-ipc-0 in this folder, which
        // EveryServiceHasItsLine expects.
        fs::create_directories(o.discord_dir);
        return o;
    }

    // The copy uses std::less<> because fixed_env takes a map with transparent lookup;
    // MARVOLT_HOME keeps every launcher path under the temporary folder.
    mv::platform::EnvReader reader() const {
        std::map<std::string, std::string, std::less<>> values(env.begin(), env.end());
        values["MARVOLT_HOME"] = (dir / "home").string();
        return mv::platform::fixed_env(std::move(values));
    }

    // Built from the same reader, so the asset service takes both its folders and its Mojang bases
    // from the world.
    std::shared_ptr<mv::assets::MojangAssetsService> assets_service() const {
        const auto env = reader();
        const mv::home::Layout layout(env);
        return std::make_shared<mv::assets::MojangAssetsService>(
            mv::assets::mojang_context({layout.versions_dir(), layout.assets_dir()}, mv::ServiceBases::from_lookup(env),
                                       {}),
            mv::assets::scope_from_env(env));
    }

    // update_base is read from env on each call, so a test that reassigns env points later jobs at
    // another world.
    mv::game::GameJobConfig job(mv::game::GameJobMode mode) {
        mv::game::GameJobConfig c;
        c.update_base = env.at("MARVOLT_UPDATE_BASE");
        c.game_folder = dir / "home/game";
        c.download_folder = dir / "home/downloads";
        c.retry_delay = std::chrono::milliseconds(1);
        c.assets = assets_service();
        // The world's public key, so releases it signs verify.
        c.release_key = world.releases().public_key();
        c.mode = mode;
        return c;
    }

    mv::Result<GameJobOutcome> run(mv::game::GameJobMode mode) {
        return mv::game::run_game_job(job(mode), [](const mv::game::ProgressReport&) {});
    }
};

TEST_F(WorldTest, EveryServiceHasItsLine) {
    const std::string lines = world.env_lines();
    for (const auto& info : mv::service_table()) {
        const std::string name = mv::service_env_name(info.service);
        ASSERT_TRUE(env.contains(name)) << name;
        // is_allowed_override checks that the launcher accepts each loopback address in place of
        // the built-in base.
        EXPECT_TRUE(mv::is_allowed_override(info.base, env.at(name))) << "the launcher must take " << env.at(name);
        EXPECT_NE(lines.find(name + "=" + env.at(name) + "\n"), std::string::npos);
    }
    EXPECT_NE(lines.find("MV_WORLD_CONTROL=" + world.control_base() + "\n"), std::string::npos);
    EXPECT_EQ(world.discord_socket(), dir / "run/discord-ipc-0");
}

TEST_F(WorldTest, DeviceCodeSignInIsApprovedAfterThePolls) {
    const auto agent = mv::http::new_agent();
    mv::auth::AuthEndpoints endpoints{.ms_live = env.at("MARVOLT_MS_LIVE_BASE"),
                                      .ms_login = env.at("MARVOLT_MS_LOGIN_BASE"),
                                      .xbl_user = env.at("MARVOLT_XBL_USER_BASE"),
                                      .xbl_xsts = env.at("MARVOLT_XBL_XSTS_BASE"),
                                      .mc_services = env.at("MARVOLT_MC_SERVICES_BASE"),
                                      .mc_session = env.at("MARVOLT_MC_SESSION_BASE")};
    mv::auth::HttpAuthTransport transport(*agent, endpoints);
    std::string code;
    // The client id is passed through as given; the code callback records the user code the world
    // hands out.
    auto session = mv::auth::sign_in_interactive(
        transport, "0000000040000000",
        {.on_code = [&](const mv::auth::DeviceCode& c) { code = c.user_code; }, .on_status = {}, .cancel = {}});
    ASSERT_TRUE(session) << mv::auth::auth_error_text(session.error());
    EXPECT_EQ(code.size(), 8u);
    EXPECT_EQ(session->name, "Kestrel42");
    EXPECT_EQ(session->uuid, "5c8b3f2a9d4e4f6b8a1c2d3e4f5a6b7c");
    // Joining needs the signed-in session, so it also shows the world's tokens carry through to
    // the session server.
    EXPECT_TRUE(mv::auth::join_session(transport, *session, "0123456789abcdef"));
}

TEST_F(WorldTest, GameReleaseInstallsRepairsAndReportsANewerOne) {
    auto installed = run(mv::game::GameJobMode::Install);
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(installed->kind, GameJobOutcome::Kind::Installed);
    EXPECT_EQ(installed->version, "1.0.0");
    const fs::path game = dir / "home/game";
    EXPECT_EQ(read_all(game / "Marvolt.exe"), read_all(MV_WORLD_GAME_EXE));
    // The installed game must keep its owner execute bit.
    EXPECT_NE((fs::status(game / "Marvolt.exe").permissions() & fs::perms::owner_exec), fs::perms::none);
    EXPECT_NE(read_all(game / "demo-game.json").find("\"exit_code\""), std::string::npos);
    EXPECT_TRUE(assets_service()->assets_ready(mv::world::kMinecraftVersion))
        << "the Minecraft client and every asset object are in place";

    const std::string pack = read_all(game / "data/world.pack");
    // Truncating and writing other bytes makes the pack's contents differ, which the repair must
    // undo.
    std::ofstream(game / "data/world.pack", std::ios::trunc) << "damaged";
    auto repaired = run(mv::game::GameJobMode::Repair);
    ASSERT_TRUE(repaired) << repaired.error().display();
    EXPECT_EQ(repaired->kind, GameJobOutcome::Kind::Repaired);
    // Repair restores the exact bytes read before the damage.
    EXPECT_EQ(read_all(game / "data/world.pack"), pack);

    // Nothing new is published yet, so Check finds the installed 1.0.0 current.
    auto current = run(mv::game::GameJobMode::Check);
    ASSERT_TRUE(current) << current.error().display();
    EXPECT_EQ(current->kind, GameJobOutcome::Kind::Current);

    mv::http::Agent control;
    // Request::get builds the request and the method is then switched to POST, since /game/next is
    // registered for POST only.
    mv::http::Request next = mv::http::Request::get(world.control_base() + "/game/next");
    next.method = mv::http::Method::Post;
    auto published = control.send(next);
    ASSERT_TRUE(published) << published.error().display();
    // Compared as exact text, so the reply's JSON must have no spaces.
    EXPECT_EQ(published->body, R"({"game":"1.1.0"})");
    auto available = run(mv::game::GameJobMode::Check);
    ASSERT_TRUE(available) << available.error().display();
    EXPECT_EQ(available->kind, GameJobOutcome::Kind::UpdateAvailable);
    EXPECT_EQ(available->version, "1.1.0");
}

// Every scripts/demo command starts a new world: the same build must offer the same release, or a check
// right after an install reports an "update" to the installed version and a repair downloads it all again.
TEST_F(WorldTest, AWorldStartedAgainOffersTheSameRelease) {
    auto installed = run(mv::game::GameJobMode::Install);
    ASSERT_TRUE(installed) << installed.error().display();

    // A later start, at least into the next second of the clock.
    const auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Polls every 20 ms until the wall clock enters the next whole second.
    while (std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) == start)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TempDir other_dir;
    // Reads the same key file as the fixture's world, so the fixture world's public key in job()
    // still verifies its release.
    mv::world::World again(options(other_dir));
    // Only the bases change: game_folder still holds the install made against the first world.
    env = again.env();
    auto current = run(mv::game::GameJobMode::Check);
    ASSERT_TRUE(current) << current.error().display();
    EXPECT_EQ(current->kind, GameJobOutcome::Kind::Current) << current->version;
}

// A player adds the world's servers by hand: their addresses are told, and each answers the ping.
TEST_F(WorldTest, StatusServersAreToldAndAnswer) {
    const auto servers = world.status_servers();
    ASSERT_EQ(servers.size(), 2u);
    for (const auto& [name, address] : servers) {
        ASSERT_TRUE(address.starts_with("127.0.0.1:")) << address;
        // The port is the digits after the colon, as std::stoi parses them.
        const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
        const auto ping = mv::protocol::server_ping(address, mv::protocol::HostPort{"127.0.0.1", port});
        EXPECT_TRUE(ping.online) << name << ": " << ping.error.value_or("");
        EXPECT_NE(ping.motd.find(name), std::string::npos) << ping.motd;
    }
}

TEST_F(WorldTest, ALauncherTrustingAnotherKeyRefusesTheRelease) {
    auto config = job(mv::game::GameJobMode::Install);
    // Any key other than the world's must fail verification.
    config.release_key = mv::release::builtin_release_key();
    auto refused = mv::game::run_game_job(config, [](const mv::game::ProgressReport&) {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("could not be verified"), std::string::npos) << refused.error().display();
    // A refused release leaves no game executable behind.
    EXPECT_FALSE(fs::exists(dir / "home/game/Marvolt.exe"));
}

TEST_F(WorldTest, NewerLauncherIsOfferedAndInstalled) {
    mv::selfupdate::UpdaterConfig c;
    c.base_url = env.at("MARVOLT_UPDATE_BASE");
    c.exe_path = dir / "app/MarvoltLauncher";
    c.state_path = dir / "home/launcher-update.json";
    c.work_dir = dir / "home/downloads/launcher";
    c.current_version = "0.6.1";
    c.public_key = world.releases().public_key();
    // An empty environment and a sleep that returns at once keep the check from reading the
    // machine's settings or waiting.
    c.env = mv::platform::fixed_env({});
    c.sleep = [](std::chrono::milliseconds) {};
    fs::create_directories(c.exe_path.parent_path());
    // The placeholder script is what the install must replace.
    std::ofstream(c.exe_path) << "#!/bin/sh\necho old launcher\n";

    auto outcome = mv::selfupdate::check_for_update(c);
    ASSERT_TRUE(std::holds_alternative<mv::selfupdate::PendingUpdate>(outcome))
        << (std::holds_alternative<mv::Error>(outcome) ? std::get<mv::Error>(outcome).display() : "current");
    const auto& pending = std::get<mv::selfupdate::PendingUpdate>(outcome);
    // The world offers 0.7.0, from options(), above the 0.6.1 given here.
    EXPECT_EQ(pending.manifest.version, "0.7.0");
    EXPECT_EQ(pending.manifest.build, 700u);
    auto installed = mv::selfupdate::download_and_install(pending, [](const mv::selfupdate::UpdateProgress&) {});
    ASSERT_TRUE(installed) << installed.error().display();
    // options() gave the game executable as the launcher, so its bytes are what must land at
    // exe_path.
    EXPECT_EQ(read_all(c.exe_path), read_all(MV_WORLD_GAME_EXE));
}

TEST_F(WorldTest, NewsFeedPassesTheLaunchersRules) {
    const std::string base = env.at("MARVOLT_CONTENT_BASE");
    // Fetched through a plain Agent, not the launcher's content client; parse_content then applies
    // the launcher's rules to the raw body.
    auto feed = mv::http::Agent().get(base + "/launcher/content.json?t=1");
    ASSERT_TRUE(feed) << feed.error().display();
    auto content = mv::content::parse_content(feed->body, base);
    ASSERT_TRUE(content) << content.error().display();
    EXPECT_EQ(content->news.size(), 3u);
    EXPECT_EQ(content->partners.size(), 2u);
    EXPECT_EQ(content->panoramas.size(), 3u);
    auto picture = mv::http::Agent().get(content->news[0].image);
    ASSERT_TRUE(picture) << picture.error().display();
    // Starts with the PNG signature, so the image URL the feed gives leads to a picture.
    EXPECT_TRUE(picture->body.starts_with("\x89PNG"));

    // partners[0] is the Emberfall address the world passed to content first, hence the MOTD check
    // below.
    const std::string& partner = content->partners[0].ip;
    const auto port = static_cast<std::uint16_t>(std::stoi(partner.substr(partner.find(':') + 1)));
    const auto ping = mv::protocol::server_ping(partner, mv::protocol::HostPort{"127.0.0.1", port});
    EXPECT_TRUE(ping.online) << ping.error.value_or("");
    EXPECT_NE(ping.motd.find("Emberfall"), std::string::npos);
    // The ping must also return a server icon.
    EXPECT_TRUE(ping.icon.has_value());
}

}  // namespace
