#include "mv/game/job_start.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "game_release_fixture.hpp"
#include "game_services_fixture.hpp"
#include "mv/assets/mojang_assets.hpp"

namespace mv::launcher::testing {
namespace {

using game::GameJobMode;

// A release server whose manifest answer waits until the test lets it go.
struct HeldServer {
    // Signs the release this server offers; the test gives its public key to the launcher's
    // services so verification succeeds.
    game::testing::TestSigner signer;
    fakes::FakeServer server;
    // Built from the sample files and signed by `signer`; the version and build it reports are
    // 1.4.0 and 140, as the finished payloads show.
    game::testing::GameRelease release = game::testing::make_release(signer, game::testing::sample_files());
    // Shared between the test and the manifest handler. A single `set_value` releases every
    // handler waiting on it.
    std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();

    HeldServer() {
        game::testing::serve_release(server, release);
        // A `shared_future`, unlike a plain future, can be waited on by any number of copies. It
        // is held through a `shared_ptr` so the copyable handler can capture it.
        auto opened = std::make_shared<std::shared_future<void>>(gate->get_future().share());
        const std::string manifest = release.manifest;
        // Registered after `serve_release`, so the manifest is answered by this held route and the
        // job stalls at that fetch until `open()`.
        server.on("GET", "/marvolt_latest.json", [opened, manifest](const fakes::RecordedRequest&) {
            // Blocks the server's request thread, keeping the job running for as long as the test
            // needs to probe it.
            opened->wait();
            return fakes::Reply::bytes(manifest);
        });
    }
    // Call at most once: a second `set_value` on the same promise throws `std::future_error`.
    // Until it is called, the held request never completes.
    void open() { gate->set_value(); }
};

// Checks argument validation: an unknown mode is refused by the command itself, a missing key by
// argument parsing, and neither publishes progress.
TEST(GameJobStart, InstallCommandsRunAJobAndPublishEveryStep) {
    HeldServer rel;
    GameLauncher l;
    l.env["MARVOLT_UPDATE_BASE"] = rel.server.base();
    l.apply_env();
    l.services->release_key = rel.signer.public_key;

    // Modes are lowercase, so "Install" with a capital is unknown.
    EXPECT_EQ(l.call("install_start", R"({"mode":"Install"})"), "ERR unknown install mode");
    EXPECT_EQ(l.call("install_start", "{}"),
              "ERR invalid args `mode` for command `install_start`: command install_start missing required key mode");
    EXPECT_TRUE(l.events->payloads("install://progress").empty());

    // A valid start answers null at once; the job goes on in its own threads.
    EXPECT_EQ(l.call("install_start", R"({"mode":"install"})"), "null");
    // Once a first request has reached the server, the job has begun. With the manifest held, it
    // cannot finish before `open()`.
    ASSERT_TRUE(rel.server.wait_for_requests(1, std::chrono::seconds(120)));

    // While the job runs: another start is answered null and changes nothing; the launch is refused.
    EXPECT_EQ(l.call("install_start", R"({"mode":"assets"})"), "null");
    // `launch` is refused with the install's wording while a job runs.
    EXPECT_EQ(l.call_async("launch", R"({"req":{"mode":"menu"}})"),
              "ERR The game is still being installed or updated.");
    // The state keeps the mode of the start that created the job, not "assets" from the ignored
    // second start.
    auto running = parse_json(l.call("install_state")).value();
    EXPECT_EQ(running["running"], true);
    EXPECT_EQ(running["mode"], "install");
    // Releasing the gate lets the manifest through so the job can finish.
    rel.open();

    auto finished = l.events->wait_for("install://finished");
    ASSERT_EQ(finished.size(), 1u);
    // The kind is "installed", with the served release's version and build.
    EXPECT_EQ(finished[0], R"({"ok":true,"kind":"installed","message":"Marvolt 1.4.0 installed.","error":null,)"
                           R"("installed":{"version":"1.4.0","build":140}})");
    auto progress = l.events->payloads("install://progress");
    // At least three progress events: "checking" comes first, and a "downloading" phase follows.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[0], R"({"phase":"checking","done":0,"total":0,"fraction":null,"text":"Checking for updates…"})");
    // The fixture sets `MARVOLT_SKIP_ASSETS`, so no asset-checking step is published.
    for (const auto& p : progress) EXPECT_EQ(p.find("Checking game assets"), std::string::npos) << p;
    bool downloading = false;
    for (const auto& p : progress) downloading |= p.find(R"("phase":"downloading")") != std::string::npos;
    EXPECT_TRUE(downloading);

    // After the job ends, `running` is false and `progress` is null while the final message stays.
    // An install leaves no update offer.
    EXPECT_EQ(l.call("install_state"),
              R"({"running":false,"mode":"install","progress":null,"message":"Marvolt 1.4.0 installed.",)"
              R"("error":null,"offline":false,"update_available":null,"update_build":null,)"
              R"("installed":{"version":"1.4.0","build":140}})");
    // The log names the release and the decision taken for it.
    EXPECT_NE(l.log_text().find("release 1.4.0 (build 140): decision Install(NotInstalled)"), std::string::npos);
}

TEST(GameJobStart, AFailedJobKeepsTheEarlierMessageAndTheNextStartClearsTheOffer) {
    game::testing::TestSigner signer;
    fakes::FakeServer server;
    GameLauncher l;
    l.env["MARVOLT_UPDATE_BASE"] = server.base();
    l.apply_env();
    l.services->release_key = signer.public_key;
    // Runs one job on joinable threads and joins them. `nth` is the expected running total of
    // finished events, because events accumulate on one launcher across runs.
    auto run = [&](GameJobMode mode, std::size_t nth) {
        game::GameJobThreads threads;
        // True means the job's threads were started.
        EXPECT_TRUE(game::start_game_check(l.context(), mode, game::JobThreadMode::Joinable, &threads));
        threads.join();
        auto finished = l.events->payloads("install://finished");
        EXPECT_EQ(finished.size(), nth);
        // Returns an empty string when nothing finished, so the comparison fails readably instead
        // of reading past an empty vector.
        return finished.empty() ? std::string() : finished.back();
    };

    game::testing::serve_release(server, game::testing::make_release(signer, game::testing::sample_files()));
    // Installs 1.4.0 (build 140) as the base for the later runs.
    run(GameJobMode::Install, 1);
    // Serving on the same server again now offers 1.5.0, build 150, as a newer release.
    game::testing::serve_release(server,
                                 game::testing::make_release(signer, game::testing::sample_files(), "1.5.0", 150));
    // A Check only reports the newer release; the installed version stays 1.4.0.
    EXPECT_EQ(run(GameJobMode::Check, 2),
              R"({"ok":true,"kind":"available","message":"Marvolt 1.5.0 is available.","error":null,)"
              R"("installed":{"version":"1.4.0","build":140}})");
    // `update_available` and `update_build` carry the offer that Check found.
    EXPECT_EQ(l.call("install_state"),
              R"({"running":false,"mode":"check","progress":null,"message":"Marvolt 1.5.0 is available.",)"
              R"("error":null,"offline":false,"update_available":"1.5.0","update_build":150,)"
              R"("installed":{"version":"1.4.0","build":140}})");

    // A signature file over 128 bytes is a fetch failure: the installed game is used offline.
    server.on("GET", "/marvolt_latest.json.sig", fakes::Reply::bytes(std::string(129, 's')));
    // An Install whose fetch fails falls back to the installed release offline and still ends ok.
    EXPECT_EQ(run(GameJobMode::Install, 3),
              R"({"ok":true,"kind":"offline","message":"Offline: using the installed Marvolt 1.4.0.","error":null,)"
              R"("installed":{"version":"1.4.0","build":140}})");
    // The offer from the Check run is gone even though this job learned nothing new: starting a
    // job clears it.
    EXPECT_FALSE(state::lock_member(l.state->install, "install")->update_available) << "cleared when the job started";
    EXPECT_FALSE(state::lock_member(l.state->install, "install")->update_build) << "cleared when the job started";

    // 64 bytes is within the limit, so the signature is fetched and then fails to verify: this is
    // a rejection, not an offline fallback.
    server.on("GET", "/marvolt_latest.json.sig", fakes::Reply::bytes(std::string(64, 's')));
    const std::string rejected =
        "The release was rejected because it could not be verified (invalid signature or release information). "
        "Details are in launcher.log.";
    // In `fmt` format strings, doubled braces stand for literal braces, and `{}` takes `rejected`.
    EXPECT_EQ(run(GameJobMode::Install, 4), fmt::format(R"({{"ok":false,"kind":"error","message":"","error":"{}",)"
                                                        R"("installed":{{"version":"1.4.0","build":140}}}})",
                                                        rejected));
    // Copies the state while holding its lock, so the fields below are read together.
    state::InstallState state = *state::lock_member(l.state->install, "install");
    EXPECT_EQ(state.error, rejected);
    // A failed job sets `error` but keeps `message` and `offline` from the last success, and
    // clears `running` and `progress`.
    EXPECT_EQ(state.message, "Offline: using the installed Marvolt 1.4.0.") << "kept from the last success";
    EXPECT_TRUE(state.offline) << "kept from the last success";
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.progress);
}

// A job whose reporter thread cannot start never runs: the page hears it end as a failed job does,
// instead of showing it installing until some later job finishes.
TEST(GameJobStart, AJobThatCannotStartEndsAsAFailedJob) {
    GameLauncher l;
    // Only the thread named "install-reporter" fails to start; every other thread starts normally,
    // so the job fails at exactly that step.
    l.services->start_job_thread = [](ThreadOptions options, std::function<void()> body) -> Result<Thread> {
        if (options.name == "install-reporter") return fail("Resource temporarily unavailable");
        return start_thread(std::move(options), std::move(body));
    };
    // The command still answers null: the failure is reported by event, not in the command's
    // reply.
    EXPECT_EQ(l.call("install_start", R"({"mode":"install"})"), "null");
    auto finished = l.events->wait_for("install://finished");
    ASSERT_EQ(finished.size(), 1u);
    // `installed` is null because nothing was ever installed in this launcher.
    EXPECT_EQ(finished[0], R"({"ok":false,"kind":"error","message":"","error":"Resource temporarily unavailable",)"
                           R"("installed":null})");
    // The state shows no running job and carries the start failure as its error.
    EXPECT_EQ(
        l.call("install_state"),
        R"({"running":false,"mode":"install","progress":null,"message":"",)"
        R"("error":"Resource temporarily unavailable","offline":false,"update_available":null,"update_build":null,"installed":null})");
}

TEST(GameJobStart, ProgressFractionIsBoundedAndNullWithoutATotal) {
    struct Case {
        std::uint64_t done, total;
        std::optional<float> fraction;
    };
    // Worked cases: a total of 0 gives null whatever `done` is, so there is no division by zero; 1
    // of 4 gives 0.25; 9 of 4 is clamped to 1.0 rather than 2.25.
    for (const Case c : {Case{0, 0, std::nullopt}, Case{5, 0, std::nullopt}, Case{1, 4, 0.25f}, Case{9, 4, 1.0f}}) {
        // The phase enum is published as its lowercase name.
        auto p = commands::install_progress_from({"t", c.done, c.total, game::ProgressPhase::Downloading});
        // Exact float comparison holds because 0.25 and 1.0 are exact in binary.
        EXPECT_EQ(p.fraction, c.fraction) << c.done << "/" << c.total;
        EXPECT_EQ(p.phase, "downloading");
    }
}

TEST(GameJobStart, EnvironmentDecidesTheReleaseCheckAndTheServerAddress) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        // True when the caller has its own game path; in that case no release check runs.
        bool game_path;
        bool release_check;
        std::string base;
        bool logged;
    };
    // The address that every refused or blank override falls back to.
    const std::string builtin = "https://releases.marvolt.net";
    // A set but empty `MARVOLT_NO_UPDATE` turns the check off, while an empty `MARVOLT_GAME_EXE`
    // is ignored. A trailing slash is trimmed silently. A path on the built-in host, https to
    // loopback and a look-alike host are refused and logged. http to loopback keeps its port and
    // path.
    const Case cases[] = {
        {"defaults", {}, false, true, builtin, false},
        {"own game path", {}, true, false, builtin, false},
        {"no-update set empty", {{"MARVOLT_NO_UPDATE", ""}}, false, false, builtin, false},
        {"game exe set empty", {{"MARVOLT_GAME_EXE", ""}}, false, true, builtin, false},
        {"game exe set", {{"MARVOLT_GAME_EXE", "/opt/Marvolt.exe"}}, false, false, builtin, false},
        {"built-in with slash", {{"MARVOLT_UPDATE_BASE", builtin + "/"}}, false, true, builtin, false},
        {"built-in with a path", {{"MARVOLT_UPDATE_BASE", builtin + "/x"}}, false, true, builtin, true},
        {"loopback with port and path",
         {{"MARVOLT_UPDATE_BASE", "http://127.0.0.1:8080/rel"}},
         false,
         true,
         "http://127.0.0.1:8080/rel",
         false},
        {"loopback over https", {{"MARVOLT_UPDATE_BASE", "https://127.0.0.1:8080"}}, false, true, builtin, true},
        {"look-alike host", {{"MARVOLT_UPDATE_BASE", "http://localhostx:1"}}, false, true, builtin, true},
        {"blank", {{"MARVOLT_UPDATE_BASE", "  "}}, false, true, builtin, false},
    };
    // A fresh launcher per case keeps the environment and the log from leaking between cases.
    for (const auto& c : cases) {
        GameLauncher l;
        // `set_env` reapplies the environment after each variable.
        for (const auto& [k, v] : c.env) l.set_env(k, v);
        auto config = game::read_env_config(c.game_path, GameJobMode::Check, *l.log, *l.world.launcher, *l.services);
        EXPECT_EQ(config.release_check, c.release_check) << c.name;
        EXPECT_EQ(config.update_base, c.base) << c.name;
        // A refused address is detected through the launcher's log line.
        const bool logged =
            l.log_text().find("MARVOLT_UPDATE_BASE ignored (address not allowed): ") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.name;
        // The game folder is the home's game folder in every case here.
        EXPECT_EQ(config.game_folder, l.game_dir()) << c.name;
    }
    // The composed launcher hands every job the Minecraft data service, or the skipping one when
    // MARVOLT_SKIP_ASSETS is set (also empty).
    GameLauncher real;
    // Without the skip variable, the real asset service is chosen.
    real.env.erase("MARVOLT_SKIP_ASSETS");
    auto mojang =
        game::read_env_config(false, GameJobMode::Assets, *real.log, *real.world.launcher, *real.services).assets;
    ASSERT_TRUE(mojang);
    // `dynamic_pointer_cast` yields null unless the service has that concrete type.
    EXPECT_TRUE(std::dynamic_pointer_cast<assets::MojangAssetsService>(mojang));
    GameLauncher skip;
    // Set but empty still counts as skipping.
    skip.env["MARVOLT_SKIP_ASSETS"] = "";
    auto skipped =
        game::read_env_config(false, GameJobMode::Assets, *skip.log, *skip.world.launcher, *skip.services).assets;
    EXPECT_TRUE(std::dynamic_pointer_cast<game::SkipAssetsService>(skipped));
}

}  // namespace
}  // namespace mv::launcher::testing

namespace mv::launcher::testing {
namespace {

TEST(GameJobStart, AnInstalledReleaseStartsAsTheGame) {
    game::testing::TestSigner signer;
    fakes::FakeServer server;
    home::Config config;
    // One profile with the online flag off, so its arguments carry only the name.
    config.profiles = {{"Solo", "", "Steve", false}};
    GameLauncher l(config);
    l.env["MARVOLT_UPDATE_BASE"] = server.base();
    l.apply_env();
    l.services->release_key = signer.public_key;
    // The real process starter, so the installed script actually runs.
    l.services->processes = std::make_shared<platform::SystemProcessStarter>();
    const fs::path seen = l.root / "seen.txt";
    // The release's only file is a script that writes its arguments to `seen.txt` and exits 5,
    // which proves the launch ran the installed file.
    game::testing::serve_release(
        server, game::testing::make_release(
                    signer, {{"Marvolt.exe", "#!/bin/sh\necho \"$@\" > '" + seen.string() + "'\nexit 5\n"}}));

    game::GameJobThreads threads;
    ASSERT_TRUE(
        game::start_game_check(l.context(), game::GameJobMode::Install, game::JobThreadMode::Joinable, &threads));
    // Joining makes sure the install has finished before the launch.
    threads.join();
    ASSERT_EQ(l.events->payloads("install://finished").size(), 1u);

    ASSERT_EQ(l.call_async("launch", R"({"req":{"mode":"menu"}})"), "null");
    // Two state events are expected: started, then ended.
    auto states = l.events->wait_for("game://state", 2);
    ASSERT_EQ(states.size(), 2u);
    // The exit code 5 comes from the script.
    EXPECT_EQ(states[1], R"({"running":false,"pid":null,"exit_code":5})");
    // The script recorded only the profile's name, with no `--online`.
    EXPECT_EQ(game::testing::read_all(seen), "--name Steve\n");
}

}  // namespace
}  // namespace mv::launcher::testing

namespace mv::launcher::testing {
namespace {

// The Play page's Repair where update checks are off (MARVOLT_NO_UPDATE): the installed release is checked whole
// and placed anew from the release server where damaged; where the server cannot give that release, the job says
// so and nothing is reported done.
TEST(GameJobStart, ARepairWithUpdatesOffRepairsOrSaysWhyNot) {
    game::testing::TestSigner signer;
    const game::testing::GameRelease installed = game::testing::make_release(signer, game::testing::sample_files());
    const game::testing::GameRelease newer =
        game::testing::make_release(signer, game::testing::sample_files(), "1.5.0", 150);
    struct Case {
        const char* name;
        // Null means no release server answers.
        const game::testing::GameRelease* served;  // none: no release server answers
        std::string finished;                      // the start of install://finished
        bool mended;
    };
    // The installed release on the server gets mended. With no server, or only a newer release
    // while updates are off, the repair fails and says why.
    const Case cases[] = {
        {"the installed release on the server", &installed,
         R"({"ok":true,"kind":"repaired","message":"Marvolt 1.4.0 repaired.","error":null,)", true},
        {"no release server", nullptr,
         R"({"ok":false,"kind":"error","message":"","error":"The game files are damaged and the update server is )"
         R"(unreachable)",
         false},
        {"only a newer release on the server", &newer,
         R"({"ok":false,"kind":"error","message":"","error":"The game files were not repaired: the update server )"
         R"(offers Marvolt 1.5.0 (build 150) and not the installed release, and updates are off)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A first server serves the installed release for the initial install.
        fakes::FakeServer first;
        game::testing::serve_release(first, installed);
        GameLauncher l;
        l.set_env("MARVOLT_UPDATE_BASE", first.base());
        l.services->release_key = signer.public_key;
        game::GameJobThreads threads;
        ASSERT_TRUE(
            game::start_game_check(l.context(), game::GameJobMode::Install, game::JobThreadMode::Joinable, &threads));
        threads.join();
        // One byte is changed and the length kept, so only a content check notices the damage.
        const fs::path damaged = l.game_dir() / "data" / "pack.bin";
        ASSERT_EQ(game::testing::read_all(damaged), "pack data");
        game::testing::write_all(damaged, "pack dat!");

        // The second server serves whatever the case calls for, or nothing.
        fakes::FakeServer later;
        if (c.served) game::testing::serve_release(later, *c.served);
        l.set_env("MARVOLT_NO_UPDATE", "1");
        // With no release, the address points to a port nothing listens on.
        l.set_env("MARVOLT_UPDATE_BASE",
                  c.served ? later.base() : "http://127.0.0.1:" + std::to_string(fakes::closed_port()));
        EXPECT_EQ(l.call("install_start", R"({"mode":"repair"})"), "null");
        // Waits for the second finished event; the first came from the install.
        const auto finished = l.events->wait_for("install://finished", 2, std::chrono::seconds(120));
        ASSERT_EQ(finished.size(), 2u);
        // Only the start is compared; the messages go on past it.
        EXPECT_TRUE(finished[1].starts_with(c.finished)) << finished[1];
        // The file is restored only when the repair succeeded.
        EXPECT_EQ(game::testing::read_all(damaged), c.mended ? "pack data" : "pack dat!");
        // No run may log that everything was up to date.
        EXPECT_EQ(l.log_text().find("done: UpToDate"), std::string::npos) << l.log_text();
    }
}

}  // namespace
}  // namespace mv::launcher::testing
