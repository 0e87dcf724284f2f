// The names in the player's folders that another player or program can fill before the launcher opens
// them: with a link out of the folders, a link to nothing, or a named pipe. Each name is driven through the
// program as it is composed. Whatever stands there, nothing waits for a pipe's other end and nothing is
// written through a link: the log is then not written, a temporary or partial file of the launcher's own
// is replaced, and the friends' secret is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "mv/fakes/other_users.hpp"
#include "mv/fakes/test_env.hpp"
#include "builders.hpp"
#include "console/console_fixture.hpp"
#include "fixture.hpp"
#include "game_release_fixture.hpp"
#include "planted.hpp"
#include "support/config_of.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/commands/update/update_hook.hpp"
#include "mv/fakes/auth_services.hpp"
#include "mv/fakes/server.hpp"
#include "mv/friends/identity.hpp"
#include "mv/game/release_install.hpp"
#include "mv/platform/process.hpp"
#include "mv/release/installed.hpp"
#include "mv/selfupdate/install.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace fs = std::filesystem;
using mv::launcher::testing::Plant;

namespace planted_names {

constexpr Plant kPlants[] = {Plant::Link, Plant::Dangling, Plant::Pipe};

// Where a link points: outside every folder of the launcher. A plain link's target holds "outside"; a
// dangling link's target does not exist, and must still not exist afterwards.
fs::path outside_of(const fs::path& root) { return root / "outside" / "target"; }

void plant_at(Plant plant, const fs::path& path, const fs::path& root) {
    fs::create_directories(path.parent_path());
    fs::create_directories(outside_of(root).parent_path());
    mv::launcher::testing::plant(plant, path, outside_of(root));
}

void expect_outside_untouched(Plant plant, const fs::path& root) {
    const fs::path outside = outside_of(root);
    if (plant == Plant::Link) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outside)));
        EXPECT_EQ(mv::read_file(outside).value_or("<unreadable>"), "outside");
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << "created through the link";
    }
}

// What stands at a name, for a before and after: its kind, and a regular file's bytes and owner.
std::string what_stands(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "a link";
    if (S_ISFIFO(st.st_mode)) return "a named pipe";
    if (!S_ISREG(st.st_mode)) return "something else";
    return fmt::format("a file of user {} holding \"{}\"", st.st_uid, mv::read_file(path).value_or("<unreadable>"));
}

void expect_regular(const fs::path& path) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path << " is not a regular file";
}

// A name the launcher owns (its temporary or partial file) holds a file of its own afterwards, or nothing.
void expect_replaced(const fs::path& path) {
    const auto type = fs::symlink_status(path).type();
    EXPECT_TRUE(type == fs::file_type::not_found || type == fs::file_type::regular)
        << path << " is still what was planted";
}

enum class ConsoleRoad { Install, Login };

// The console tool in-process, against a fake release server and fakes of every sign-in service.
struct ConsoleRoads {
    mv::release::testing::TestSigner signer;
    mv::fakes::FakeServer releases;
    mv::game::testing::GameRelease game = mv::game::testing::make_release(signer, mv::game::testing::sample_files());
    mv::fakes::FakeMicrosoftSignIn microsoft{mv::fakes::MicrosoftKind::Live, "16851121210d3779"};
    mv::fakes::FakeXboxUser user;
    mv::fakes::FakeXsts xsts;
    mv::fakes::FakeMinecraftServices mc;
    mv::launcher::testing::ConsoleWorld w;

    ConsoleRoads() {
        mv::game::testing::serve_release(releases, game);
        w.env["MARVOLT_UPDATE_BASE"] = releases.base();
        w.env["MARVOLT_SKIP_ASSETS"] = "1";
        w.overrides.release_key = signer.public_key;

        using mv::fakes::FakeMicrosoftSignIn;
        w.env["MARVOLT_MS_LIVE_BASE"] = microsoft.base();
        w.env["MARVOLT_XBL_USER_BASE"] = user.base();
        w.env["MARVOLT_XBL_XSTS_BASE"] = xsts.base();
        w.env["MARVOLT_MC_SERVICES_BASE"] = mc.base();
        microsoft.device_code({FakeMicrosoftSignIn::code("ABCD-1234", "device-1")});
        microsoft.device_token("device-1", {FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
        user.authenticate("ms-access", {mv::fakes::FakeXboxUser::token("xbl-user-token", "uhs-1")});
        xsts.authorize("xbl-user-token", {mv::fakes::FakeXsts::token("xsts-token", "uhs-1")});
        mc.login_with_xbox("uhs-1", "xsts-token", {mv::fakes::FakeMinecraftServices::login("mc-access")});
        mc.profile("mc-access",
                   {mv::fakes::FakeMinecraftServices::profile_answer("069a79f444e94726a5befca90e38aaf5", "Steve")});
        w.adjust = [](mv::commands::Composition& world) { world.sign_in->clock.wait = [](std::chrono::seconds) {}; };
    }
    fs::path home() const { return w.root / "home"; }
};

// Exactly what the launcher saves on each road, whatever stood at the planted name.
void expect_console_road_done(ConsoleRoad road, ConsoleRoads& r, const mv::launcher::testing::ConsoleRun& run) {
    EXPECT_EQ(run.code, 0) << run.err;
    const fs::path game = r.w.game_dir();
    switch (road) {
        case ConsoleRoad::Install: {
            EXPECT_TRUE(run.out.ends_with("Marvolt 1.4.0 installed.\nINSTALLED\n")) << run.out;
            EXPECT_EQ(mv::read_file(game / "lib/core.dll").value_or(""), std::string(300000, 'c'));
            expect_regular(game / mv::release::kInstalledManifestName);
            expect_regular(game / mv::release::kInstalledSignatureName);
            const auto installed = mv::release::read_installed_version(game, r.signer.public_key);
            EXPECT_EQ(installed ? installed->version : "<no record>", "1.4.0");
            break;
        }
        case ConsoleRoad::Login: {
            EXPECT_TRUE(run.out.ends_with("Signed in as Steve\n")) << run.out;
            expect_regular(r.w.data() / "auth.json");
            const auto account = mv::auth::load_auth_file(r.w.data() / "auth.json", *r.w.protector);
            EXPECT_EQ(account ? account->name : "<no account>", "Steve");
            break;
        }
    }
}

// A launcher release newer than any build, signed with the test's key, served as the release server
// publishes launcher releases.
struct LauncherRelease {
    std::string exe = "#!/bin/sh\necho newer launcher\n";
    mv::release::Manifest record;
    std::string archive;

    LauncherRelease(const mv::release::testing::TestSigner& signer, mv::fakes::FakeServer& server) {
        namespace rt = mv::release::testing;
        rt::TarWriter tar;
        tar.file(mv::selfupdate::kLauncherExeName, exe, 0755);
        archive = rt::zstd_frame(tar.finish());
        record = rt::manifest_for({{std::string(mv::selfupdate::kLauncherExeName), exe}});
        record.version = "999.0.0";
        record.build = 999000;
        record.archive = {"MarvoltLauncher-999.0.0.tar.zst", archive.size(), rt::sha256_hex(archive)};
        const std::string manifest = rt::manifest_text(record);
        server.on("GET", "/marvolt_launcher_latest.json", mv::fakes::Reply::bytes(manifest));
        server.on("GET", "/marvolt_launcher_latest.json.sig", mv::fakes::Reply::bytes(signer.sign(manifest)));
        server.on("GET", "/" + record.archive.name, [bytes = archive](const mv::fakes::RecordedRequest& req) {
            return mv::fakes::ranged_reply(req, bytes);
        });
    }
};

// The executable a self-update run would start again, once the run got that far; the run's thread outlives
// the call that started it.
struct UpdateEnd {
    std::mutex mutex;
    std::optional<fs::path> relaunched;
};

}  // namespace planted_names

TEST(PlantedNames, TheConsoleToolWorksOnlyOnRegularFiles) {
    using planted_names::ConsoleRoad;
    using planted_names::ConsoleRoads;
    const struct {
        const char* name;
        ConsoleRoad road;
        fs::path (*where)(const ConsoleRoads&);
        bool owned;  // the launcher's own temporary or partial name, replaced; else left as it is
    } names[] = {
        // The game job writes its lines to the log; `list` in-process writes none.
        {"the log", ConsoleRoad::Install, [](const ConsoleRoads& r) { return r.w.data() / "logs" / "launcher.log"; },
         false},
        {"the installed signature's temporary name", ConsoleRoad::Install,
         [](const ConsoleRoads& r) { return r.w.game_dir() / "installed.json.tmp"; }, true},
        {"the installed manifest's temporary name", ConsoleRoad::Install,
         [](const ConsoleRoads& r) { return r.w.game_dir() / "installed.tmp"; }, true},
        {"the archive's partial download", ConsoleRoad::Install,
         [](const ConsoleRoads& r) {
             return r.home() / "downloads" / (mv::game::archive_hash_prefix(r.game.record) + ".part");
         },
         true},
        {"the account's temporary name", ConsoleRoad::Login,
         [](const ConsoleRoads& r) { return r.w.data() / fmt::format("auth.{}.tmp", ::getpid()); }, true},
    };
    for (const auto& n : names) {
        for (const Plant plant : planted_names::kPlants) {
            SCOPED_TRACE(fmt::format("{}: {}", n.name, mv::launcher::testing::plant_name(plant)));
            ConsoleRoads r;
            const fs::path at = n.where(r);
            planted_names::plant_at(plant, at, r.w.root);
            const auto run = mv::launcher::testing::run_bounded(
                [&] { return r.w.run({n.road == ConsoleRoad::Install ? "install" : "login"}); }, at);
            planted_names::expect_console_road_done(n.road, r, run);
            planted_names::expect_outside_untouched(plant, r.w.root);
            if (n.owned) planted_names::expect_replaced(at);
            else EXPECT_EQ(fs::symlink_status(at).type(), mv::launcher::testing::planted_type(plant));
        }
    }
}

// The real program, started as a player's shell starts it: its start line goes to the log before any
// command runs.
TEST(PlantedNames, TheProgramStartsWhateverStandsAtItsLog) {
    for (const Plant plant : planted_names::kPlants) {
        SCOPED_TRACE(mv::launcher::testing::plant_name(plant));
        mv::launcher::testing::ConsoleWorld w;
        w.write_config(mv::launcher::testing::ConfigOf().profiles({{"Only", "", "Alex", false}}));
        const fs::path log = w.data() / "logs" / "launcher.log";
        planted_names::plant_at(plant, log, w.root);

        mv::platform::ProcessSpec spec;
        spec.program = "/bin/sh";
        spec.args = {"-c", "exec \"$0\" list > \"$1\" 2>&1", MV_LAUNCHER_EXE, (w.root / "out.txt").string()};
        spec.env = {{"MARVOLT_HOME", w.env["MARVOLT_HOME"]},
                    {"MARVOLT_DATA_DIR", w.env["MARVOLT_DATA_DIR"]},
                    {"HOME", w.env["HOME"]},
                    {"XDG_CONFIG_HOME", w.env["XDG_CONFIG_HOME"]},
                    {"XDG_DATA_HOME", (w.root / "user" / "share").string()},
                    {"XDG_RUNTIME_DIR", mv::fakes::own_runtime_dir()}};
        auto child = mv::platform::start_process(spec);
        ASSERT_TRUE(child.has_value()) << child.error().display();
        const auto code = mv::launcher::testing::run_bounded(
            [&child] { return (*child)->wait(std::nullopt).value_or(std::nullopt); }, log);
        EXPECT_EQ(code, std::optional<int>(0));
        const std::string out = mv::read_file(w.root / "out.txt").value_or("");
        EXPECT_NE(out.find("Only"), std::string::npos) << out;
        planted_names::expect_outside_untouched(plant, w.root);
        EXPECT_EQ(fs::symlink_status(log).type(), mv::launcher::testing::planted_type(plant));
    }
}

// The launcher's self-update, as the page's command starts it.
TEST(PlantedNames, PageCommandsWorkOnlyOnRegularFiles) {
    using mv::launcher::testing::Launcher;
    const struct {
        const char* name;
        fs::path (*where)(const fs::path& home, const mv::selfupdate::PendingUpdate&);
    } names[] = {
        {"the update's state file's temporary name",
         [](const fs::path& home, const mv::selfupdate::PendingUpdate&) { return home / "launcher-update.tmp"; }},
        {"the launcher archive's partial download",
         [](const fs::path&, const mv::selfupdate::PendingUpdate& update) {
             return mv::selfupdate::update_paths(update, ::getpid()).partial;
         }},
    };
    for (const auto& n : names) {
        for (const Plant plant : planted_names::kPlants) {
            SCOPED_TRACE(fmt::format("{}: {}", n.name, mv::launcher::testing::plant_name(plant)));
            Launcher l;
            mv::release::testing::TestSigner signer;
            mv::fakes::FakeServer releases;
            const planted_names::LauncherRelease release(signer, releases);
            l.env["MARVOLT_UPDATE_BASE"] = releases.base();
            l.apply_env();
            const fs::path exe = l.root / "bin" / "MarvoltLauncher";
            fs::create_directories(exe.parent_path());
            ASSERT_TRUE(mv::write_file(exe, "#!/bin/sh\necho older launcher\n", 0755));

            auto end = std::make_shared<planted_names::UpdateEnd>();
            auto setup = l.app->state().try_get<mv::commands::SelfUpdateSetup>();
            ASSERT_TRUE(setup);
            setup->tune_config = [key = signer.public_key](mv::selfupdate::UpdaterConfig& c) {
                c.public_key = key;
                c.retry_delay = std::chrono::milliseconds(1);
                c.sleep = [](std::chrono::milliseconds) {};
            };
            setup->relaunch = [end](const fs::path& started, std::vector<std::string>) -> mv::Status {
                std::lock_guard lock(end->mutex);
                end->relaunched = started;
                return {};
            };

            mv::selfupdate::PendingUpdate update{release.record, {}};
            update.config.work_dir = l.root / "home" / "downloads" / "launcher";
            const fs::path at = n.where(l.root / "home", update);
            planted_names::plant_at(plant, at, l.root);

            EXPECT_EQ(l.call("launcher_update_run"), "null");
            auto ended = [&l, end] {
                {
                    std::lock_guard lock(end->mutex);
                    if (end->relaunched) return true;
                }
                const std::string state = mv::state::lock_member(l.state->launcher_update, "launcher_update")->state;
                return state == "error" || state == "current" || state == "disabled";
            };
            mv::launcher::testing::run_bounded(
                [&ended] {
                    while (!ended()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return true;
                },
                at);

            const auto state = *mv::state::lock_member(l.state->launcher_update, "launcher_update");
            {
                std::lock_guard lock(end->mutex);
                EXPECT_EQ(end->relaunched, std::optional<fs::path>(exe))
                    << state.state << ": " << state.message.value_or("");
            }
            EXPECT_EQ(mv::read_file(exe).value_or(""), release.exe);
            const fs::path state_file = l.root / "home" / mv::selfupdate::kStateFileName;
            planted_names::expect_regular(state_file);
            const auto recorded = mv::selfupdate::read_state_file(state_file);
            EXPECT_EQ(recorded ? recorded->build : 0u, 999000u);
            planted_names::expect_outside_untouched(plant, l.root);
            planted_names::expect_replaced(at);
        }
    }
}

// The friends' connection keeps its secret in the home folder. What stood there before the folder was
// narrowed to the player may be a link or a pipe, or a regular file that is still not the player's to use:
// another user's, from which they would read the secret or which they hold locked so that the call waits
// for ever. None of them is used or changed, nor is anything outside, and the log says what stood where.
// The player's own file is narrowed to the player before the secret is read; one with a second name (a hard
// link the player made) is given a file of its own first, and the other name keeps the old file.
TEST(PlantedNames, TheFriendsSecretGoesOnlyIntoAFileOfThePlayersAlone) {
    using mv::fakes::kOtherUser;
    using mv::launcher::testing::Launcher;
    using mv::launcher::testing::plant;
    const std::string kSecret(64, 'a');
    const std::string kDocument = R"({"secret":")" + kSecret + R"("})";
    struct Planted {
        fs::path identity, outside;
        int lock = -1;  // the other user's lock on the file, held until the call has answered
    };
    enum class Outcome { Refused, Used, CutLoose };
    const struct {
        const char* name;
        void (*plant)(Planted&, const std::string& document);
        Outcome outcome;
        const char* logged;  // what the log says after "friends: <identity> "; none: nothing
        bool needs_root;     // to give the file to another user
    } rows[] = {
        {"a link out of the folder", [](Planted& p, const std::string&) { plant(Plant::Link, p.identity, p.outside); },
         Outcome::Refused, "is a link; the identity is not stored there", false},
        {"a link to a missing file out of the folder",
         [](Planted& p, const std::string&) { plant(Plant::Dangling, p.identity, p.outside); }, Outcome::Refused,
         "is a link; the identity is not stored there", false},
        {"a named pipe", [](Planted& p, const std::string&) { plant(Plant::Pipe, p.identity, p.outside); },
         Outcome::Refused, "is a named pipe; the identity is not stored there", false},
        {"another user's empty file open to all",
         [](Planted& p, const std::string&) {
             ASSERT_TRUE(mv::write_file(p.identity, "", 0666));
             ASSERT_EQ(::chown(p.identity.c_str(), kOtherUser, kOtherUser), 0);
             ASSERT_EQ(::chmod(p.identity.c_str(), 0666), 0);
         },
         Outcome::Refused, "belongs to the user with uid 4242; the identity is not stored there", true},
        {"another user's file that they hold locked",
         [](Planted& p, const std::string&) {
             ASSERT_TRUE(mv::write_file(p.identity, "", 0666));
             ASSERT_EQ(::chown(p.identity.c_str(), kOtherUser, kOtherUser), 0);
             p.lock = ::open(p.identity.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(p.lock, LOCK_EX), 0);
         },
         Outcome::Refused, "belongs to the user with uid 4242; the identity is not stored there", true},
        {"the player's own identity with a second name elsewhere, readable by all",
         [](Planted& p, const std::string& document) {
             ASSERT_TRUE(mv::write_file(p.outside, document, 0644));
             fs::create_hard_link(p.outside, p.identity);
         },
         Outcome::CutLoose,
         "had a second name (a hard link); it now has a file of its own with the same bytes, and the other name "
         "keeps the old file",
         false},
        {"the player's own identity, readable by all",
         [](Planted& p, const std::string& document) { ASSERT_TRUE(mv::write_file(p.identity, document, 0644)); },
         Outcome::Used, nullptr, false},
    };
    mv::fakes::RowsNeedingRoot root_rows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (root_rows.pass_over(row.name, row.needs_root)) continue;
        Launcher l;
        mv::fakes::FakeServer friends;
        l.env["MARVOLT_FRIENDS_BASE"] = friends.base();
        l.apply_env();
        Planted p{l.root / "home" / mv::friends::kIdentityFileName, planted_names::outside_of(l.root)};
        fs::create_directories(p.identity.parent_path());
        fs::create_directories(p.outside.parent_path());
        row.plant(p, kDocument);
        const std::string identity_before = planted_names::what_stands(p.identity);
        const std::string outside_before = planted_names::what_stands(p.outside);

        const std::string answer = mv::launcher::testing::call_bounded(
            l, "friends_connect", "{}", p.identity.string(), [&p](const std::function<bool()>& answered) {
                if (p.lock >= 0) ::close(std::exchange(p.lock, -1));
                mv::launcher::testing::free_pipe_until(p.identity, answered);
            });
        if (p.lock >= 0) ::close(p.lock);
        const auto posted = friends.requests("POST", "/api/friends/identity");
        if (row.outcome == Outcome::Refused) {
            EXPECT_EQ(answer, "ERR SOCIAL_STORAGE");
            EXPECT_TRUE(posted.empty()) << "a secret went out";
            EXPECT_EQ(planted_names::what_stands(p.identity), identity_before);
        } else {
            EXPECT_NE(answer, "ERR SOCIAL_STORAGE");
            ASSERT_EQ(posted.size(), 1u) << answer;
            EXPECT_NE(posted[0].body.find(kSecret), std::string::npos) << posted[0].body;
            struct stat st {};
            ASSERT_EQ(::lstat(p.identity.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(mv::read_file(p.identity).value_or("<unreadable>"), kDocument);
        }
        // The other name keeps the old file, which is the player's and stays as it was.
        EXPECT_EQ(planted_names::what_stands(p.outside), outside_before);
        const std::string log = mv::read_file(l.data() / "logs" / "launcher.log").value_or("");
        if (row.logged)
            EXPECT_NE(log.find(fmt::format("friends: {} {}", p.identity.string(), row.logged)), std::string::npos)
                << log;
        else EXPECT_EQ(log.find("friends:"), std::string::npos) << log;
    }
    if (root_rows.any_passed_over()) GTEST_SKIP() << root_rows.reason();
}
