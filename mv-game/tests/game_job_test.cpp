/*
 * End-to-end tests of run_game_job against a fake update server, driven through JobFixture, which
 * supplies a signer, a game folder, a downloads folder and a record of logs, progress reports and
 * waits. Each test serves a signed release with serve_release, may override the archive route to
 * cut, corrupt or refuse answers, runs a job, then checks the outcome, the files on disk, the
 * server's recorded requests and the log. Runs within one fixture share the game folder, so a
 * first run often installs the release that a second run is tested against. The last tests drive
 * progress thinning through an injected clock.
 */
#include "mv/game/game_job.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "game_release_fixture.hpp"
#include "mv/release/installed.hpp"

namespace mv::game {
namespace {

using namespace testing;
using K = GameJobOutcome::Kind;

// Bytes zstd cannot shrink, so that a cut connection really lands inside the archive.
std::string noise(std::size_t n, std::uint32_t seed = 7) {
    std::string out(n, '\0');
    for (auto& c : out) {
        // Each char is the top byte of the next state of a 32-bit linear congruential step;
        // unsigned overflow wraps modulo 2^32, and the fixed seed gives the same bytes on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

std::vector<TestFile> big_files() {
    // 400000 bytes of noise keep the archive above 300000 bytes, past the 200000-byte cut of the
    // resume test.
    return {{"Marvolt.exe", "#!/bin/sh\necho game\n"}, {"lib/core.dll", noise(400000)}, {"data/pack.bin", "pack"}};
}

void expect_installed(const JobFixture& f, const GameRelease& r) {
    // Every release file must match byte for byte, the signed version record must read back with
    // the release's version and build, and the .installing marker must be gone.
    for (const auto& file : r.files) EXPECT_EQ(read_all(f.game() / file.path), file.data) << file.path;
    auto info = release::read_installed_version(f.game(), f.signer.public_key);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, r.record.version);
    EXPECT_EQ(info->build, r.record.build);
    EXPECT_FALSE(fs::exists(f.game() / ".installing"));
}

TEST(GameJob, FreshInstallFromASignedReleaseEndToEnd) {
    JobFixture f;
    auto r = make_release(f.signer, sample_files());
    serve_release(f.server, r);

    auto outcome = f.run();

    ASSERT_TRUE(outcome) << outcome.error().display();
    // Installed carries 0 as its third field; only UpdateAvailable carries the offered build, as
    // the cases further down show.
    EXPECT_EQ(*outcome, (GameJobOutcome{K::Installed, "1.4.0", 0}));
    expect_installed(f, r);
    // A successful install leaves the downloads folder empty: no staging folder, archive or .part
    // file remains.
    EXPECT_FALSE(fs::exists(f.downloads() / "staging"));
    EXPECT_TRUE(fs::is_empty(f.downloads())) << "archive and partial file are cleaned up";

    auto manifest_get = f.server.requests("GET", "/marvolt_latest.json");
    ASSERT_EQ(manifest_get.size(), 1u);
    // The manifest request carries a cb parameter and a no-cache header; the archive request is
    // keyed by the first 16 hex digits of the archive's SHA-256 and asks for identity encoding, so
    // byte ranges refer to the stored bytes.
    EXPECT_TRUE(manifest_get[0].param("cb"));
    EXPECT_EQ(manifest_get[0].header("Cache-Control"), "no-cache");
    auto archive_get = f.server.requests("GET", archive_path(r));
    ASSERT_EQ(archive_get.size(), 1u);
    EXPECT_EQ(archive_get[0].param("v"), r.record.archive.sha256.substr(0, 16));
    EXPECT_EQ(archive_get[0].header("Accept-Encoding"), "identity");
    EXPECT_EQ(archive_get[0].header("User-Agent"), "MarvoltLauncher/0.6.1");

    // The log names the release, its build and the decision, and the first progress report is the
    // update check.
    EXPECT_TRUE(f.record.logged("release 1.4.0 (build 140): decision Install(NotInstalled)"));
    EXPECT_TRUE(f.record.logged("done: Installed { version: \"1.4.0\" }"));
    bool downloading = false, installing = false;
    for (const auto& rep : f.record.reports) {
        downloading |= rep.phase == ProgressPhase::Downloading;
        installing |= rep.phase == ProgressPhase::Installing && rep.text == "Installing Marvolt 1.4.0…";
    }
    EXPECT_TRUE(downloading && installing);
    EXPECT_EQ(f.record.reports.front().text, "Checking for updates…");
}

TEST(GameJob, AnHttpsReleaseServerIsTrustedThroughTheExtraAuthorityOnly) {
    if (!fakes::https_available()) GTEST_SKIP() << "this build has no HTTPS fakes";
    JobFixture f(fakes::Scheme::Https);
    auto r = make_release(f.signer, sample_files());
    serve_release(f.server, r);
    auto config = f.config();

    // Without ca_file the server's certificate is not accepted, and the job reports an unreachable
    // server, not a certificate error.
    auto untrusted = run_game_job(config, f.record.sink());
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().display().starts_with("Could not reach the Marvolt update server"))
        << untrusted.error().display();

    // The manifest, its signature and the archive all come through the agents made with the authority.
    config.ca_file = fakes::FakeServer::ca_file();
    auto outcome = run_game_job(config, f.record.sink());
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(*outcome, (GameJobOutcome{K::Installed, "1.4.0", 0}));
    expect_installed(f, r);
}

TEST(GameJob, ACurrentOrOlderReleaseInstallsNothing) {
    struct Case {
        const char* name;
        std::uint64_t offered_build;
        std::string notes;
        GameJobMode mode;
        GameJobOutcome expected;
        const char* decision;
    };
    // Each case first installs 1.4.0 build 140, then offers another record: the same build or an
    // older one gives Current; in Check mode a newer build, or the same build with other notes,
    // gives UpdateAvailable carrying the offered build.
    const Case cases[] = {
        {"same release, install", 140, "", GameJobMode::Install, {K::Current, "1.4.0", 0}, "decision UpToDate"},
        {"same release, check", 140, "", GameJobMode::Check, {K::Current, "1.4.0", 0}, "decision UpToDate"},
        {"older build offered", 139, "", GameJobMode::Install, {K::Current, "1.4.0", 0}, "decision RejectedOlder"},
        {"newer build, check",
         141,
         "",
         GameJobMode::Check,
         {K::UpdateAvailable, "1.4.0", 141},
         "decision Install(NewBuild)"},
        {"same build, other notes, check",
         140,
         "hotfix",
         GameJobMode::Check,
         {K::UpdateAvailable, "1.4.0", 140},
         "decision Install(Changed)"},
    };
    // A fresh fixture for each case keeps one case's installation from leaking into the next.
    for (const auto& c : cases) {
        JobFixture f;
        auto installed = make_release(f.signer, sample_files());
        serve_release(f.server, installed);
        ASSERT_TRUE(f.run()) << c.name;
        serve_release(f.server, make_release(f.signer, sample_files(), "1.4.0", c.offered_build, c.notes));
        // Cleared so that the loop below sees only the second run's requests, which must all be
        // manifest fetches: no case downloads an archive.
        f.server.clear_requests();

        auto outcome = f.run(c.mode);

        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().display();
        EXPECT_EQ(*outcome, c.expected) << c.name;
        EXPECT_TRUE(f.record.logged(c.decision)) << c.name;
        for (const auto& req : f.server.requests())
            EXPECT_TRUE(req.path.starts_with("/marvolt_latest.json")) << c.name << ": fetched " << req.path;
        // Even an UpdateAvailable check leaves the first installation as it was.
        expect_installed(f, installed);
    }
}

TEST(GameJob, ADroppedConnectionIsResumedWithARangedRequest) {
    JobFixture f;
    auto r = make_release(f.signer, big_files());
    // The archive must exceed the 200000-byte cut, so that the first answer drops inside it.
    ASSERT_GT(r.archive.size(), 300000u);
    serve_release(f.server, r);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const std::string archive = r.archive;
    f.server.on("GET", archive_path(r), [calls, archive](const fakes::RecordedRequest& req) {
        // Only the first call drops; every later call answers the Range header of its request.
        if (calls->fetch_add(1) == 0) {
            auto reply = fakes::Reply::bytes(archive);
            reply.drop_after = 200000;
            return reply;
        }
        return fakes::ranged_reply(req, archive);
    });

    auto outcome = f.run();

    ASSERT_TRUE(outcome) << outcome.error().display();
    expect_installed(f, r);
    auto gets = f.server.requests("GET", archive_path(r));
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_FALSE(gets[0].header("Range"));
    auto range = gets[1].header("Range");
    ASSERT_TRUE(range);
    // The retry must resume past the start: bytes=0- would be a full restart.
    EXPECT_TRUE(range->starts_with("bytes=") && *range != "bytes=0-") << *range;
    EXPECT_TRUE(f.record.logged("download: attempt 1 failed ("));
}

TEST(GameJob, AChecksumMismatchFetchesTheManifestOnceMore) {
    struct Case {
        const char* name;
        int bad_answers;  // archive answers that are corrupted before good ones follow
        bool ok;
    };
    // With 100 bad answers every archive answer is corrupt, so the job fetches manifest and
    // archive twice each and then fails; with one bad answer the second download matches.
    for (const Case c : {Case{"second mismatch fails", 100, false}, Case{"refetch then succeeds", 1, true}}) {
        JobFixture f;
        auto r = make_release(f.signer, sample_files());
        serve_release(f.server, r);
        std::string bad = r.archive;
        // Flipping bits of the middle byte keeps the size but changes the SHA-256.
        bad[bad.size() / 2] ^= 0x55;
        auto calls = std::make_shared<std::atomic<int>>(0);
        const std::string good = r.archive;
        f.server.on("GET", archive_path(r), [calls, bad, good, n = c.bad_answers](const fakes::RecordedRequest& req) {
            return fakes::ranged_reply(req, calls->fetch_add(1) < n ? bad : good);
        });

        auto outcome = f.run();

        EXPECT_EQ(f.server.requests("GET", "/marvolt_latest.json").size(), 2u) << c.name;
        EXPECT_EQ(f.server.requests("GET", archive_path(r)).size(), 2u) << c.name;
        EXPECT_TRUE(f.record.logged("archive does not match the manifest, fetching the manifest again")) << c.name;
        if (c.ok) {
            ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().display();
            expect_installed(f, r);
        } else {
            ASSERT_FALSE(outcome) << c.name;
            EXPECT_EQ(outcome.error().display(), "the downloaded archive does not match the signed manifest");
            // After the final mismatch neither the partial download nor any game file remains.
            EXPECT_FALSE(fs::exists(f.downloads() / (r.record.archive.sha256.substr(0, 16) + ".part")));
            EXPECT_FALSE(fs::exists(f.game() / "Marvolt.exe"));
        }
    }
}

TEST(GameJob, AMissingArchiveEndsAfterOneAttemptAndAFlakyOneAfterFive) {
    JobFixture f;
    auto r = make_release(f.signer, sample_files());
    serve_release(f.server, r);
    // A 404 is final: one request and no pause before the error.
    f.server.on("GET", archive_path(r), fakes::Reply::empty(404));
    auto outcome = f.run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), fmt::format("the server returned 404 for {}{}?v={}", f.server.base(),
                                                     archive_path(r), r.record.archive.sha256.substr(0, 16)));
    EXPECT_EQ(f.server.requests("GET", archive_path(r)).size(), 1u);

    EXPECT_TRUE(f.record.waits.empty());

    // A 503 is retried: five requests with four pauses of 1, 2, 3 and 4 ms between them.
    f.server.on("GET", archive_path(r), fakes::Reply::empty(503));
    f.server.clear_requests();
    outcome = f.run();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().display().starts_with("download failed after 5 attempts: "))
        << outcome.error().display();
    EXPECT_EQ(f.server.requests("GET", archive_path(r)).size(), 5u);
    using std::chrono::milliseconds;
    EXPECT_EQ(f.record.waits,
              (std::vector<milliseconds>{milliseconds(1), milliseconds(2), milliseconds(3), milliseconds(4)}))
        << "the pause grows with each failed attempt";
}

TEST(GameJob, TheCheckAndTheRepairFindAFileChangedInPlaceItsSizeKept) {
    JobFixture f;
    auto r = make_release(f.signer, sample_files());
    serve_release(f.server, r);
    ASSERT_TRUE(f.run());
    // r.files[1] is the content of lib/core.dll; one changed byte keeps the size, so only a digest
    // comparison can find it.
    std::string damaged = r.files[1].data;
    damaged[10] = 'X';
    write_all(f.game() / "lib/core.dll", damaged);  // same size, other bytes

    auto check = f.run(GameJobMode::Check);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, K::UpdateAvailable) << "the check looks at the digests as `play` does";

    auto repair = f.run(GameJobMode::Repair);
    ASSERT_TRUE(repair) << repair.error().display();
    // Repair also carries 0 as its third field, and the moved-aside damaged copy must not stay
    // behind.
    EXPECT_EQ(*repair, (GameJobOutcome{K::Repaired, "1.4.0", 0}));
    expect_installed(f, r);
    EXPECT_FALSE(fs::exists(f.game() / "lib/core.dll.old-1")) << "the damaged copy is cleaned up";

    // A shorter file makes the check answer UpdateAvailable with build 140, the build already
    // installed, though the served record did not change.
    write_all(f.game() / "data/pack.bin", "pa");  // shorter than recorded
    auto damaged_check = f.run(GameJobMode::Check);
    ASSERT_TRUE(damaged_check);
    EXPECT_EQ(*damaged_check, (GameJobOutcome{K::UpdateAvailable, "1.4.0", 140}));
}

TEST(GameJob, AnInstallationCutOffAfterItsFilesIsFinishedByTheNextFullCheck) {
    // What a run killed after writing the record (or while it cleaned up) leaves: the marker, the
    // staging folder and the archive. The next run checks every file and then clears all three.
    JobFixture f;
    auto r = make_release(f.signer, sample_files());
    serve_release(f.server, r);
    ASSERT_TRUE(f.run());
    write_all(f.game() / ".installing", "1");
    fs::create_directories(f.downloads() / "staging" / "lib");
    write_all(f.downloads() / "staging" / "lib" / "core.dll", "staged");
    // Named by the hash prefix with .tar.zstd, as a downloaded archive is named in the downloads
    // folder.
    const fs::path archive = f.downloads() / (archive_hash_prefix(r.record) + ".tar.zstd");
    write_all(archive, r.archive);

    auto check = f.run(GameJobMode::Check);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, K::Current);
    EXPECT_TRUE(fs::exists(f.game() / ".installing")) << "a check changes nothing";

    auto again = f.run();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, (GameJobOutcome{K::Current, "1.4.0", 0}));
    expect_installed(f, r);
    EXPECT_FALSE(fs::exists(f.downloads() / "staging"));
    EXPECT_FALSE(fs::exists(archive));
}

TEST(GameJob, AFailedPlacementRollsBackAndKeepsTheOldRelease) {
    JobFixture f;
    auto old_release = make_release(f.signer, {{"Marvolt.exe", "old exe"}});
    serve_release(f.server, old_release);
    ASSERT_TRUE(f.run());
    auto new_release =
        make_release(f.signer, {{"Marvolt.exe", "new exe"}, {"c/x.bin", "x"}, {"z.bin", "z"}}, "1.5.0", 150);
    serve_release(f.server, new_release);
    write_all(f.game() / "c", "a user's file where the release needs a folder");

    auto outcome = f.run();

    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().display().starts_with(
        fmt::format("installing the game files: creating directory {}: ", (f.game() / "c").string())))
        << outcome.error().display();
    EXPECT_EQ(read_all(f.game() / "Marvolt.exe"), "old exe");
    EXPECT_FALSE(fs::exists(f.game() / ".installing")) << "a complete roll-back removes the marker";
    // The record still reads 1.4.0, the version of the first release, so the failed update left no
    // trace of 1.5.0.
    EXPECT_EQ(release::read_installed_version(f.game(), f.signer.public_key)->version, "1.4.0");
    EXPECT_TRUE(f.record.logged("install failed: installing the game files"));
    // The archive passed its checksum before placement failed, so it is kept for the next run.
    EXPECT_TRUE(fs::exists(f.downloads() / (new_release.record.archive.sha256.substr(0, 16) + ".tar.zstd")))
        << "the verified archive stays for the next run";
}

TEST(GameJob, AnUnreachableServerFallsBackToTheInstalledGame) {
    JobFixture f;
    auto r = make_release(f.signer, sample_files());
    serve_release(f.server, r);
    auto config = f.config();
    // A closed port makes every request fail to connect.
    config.update_base = fmt::format("http://127.0.0.1:{}", fakes::closed_port());

    // With nothing installed there is no fallback, so the job fails.
    auto nothing = run_game_job(config, f.record.sink());
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(nothing.error().display().starts_with("Could not reach the Marvolt update server (http://127.0.0.1:"))
        << nothing.error().display();

    ASSERT_TRUE(f.run());
    // After an install the same config yields Offline with the installed version, and the log
    // records why.
    auto offline = run_game_job(config, f.record.sink());
    ASSERT_TRUE(offline) << offline.error().display();
    EXPECT_EQ(*offline, (GameJobOutcome{K::Offline, "1.4.0", 0}));
    EXPECT_TRUE(f.record.logged("CDN unavailable: "));

    // A missing file ends the offline fallback, since damaged files cannot be repaired without the
    // server.
    fs::remove(f.game() / "data/pack.bin");
    auto damaged = run_game_job(config, f.record.sink());
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(
        damaged.error().display().starts_with("The game files are damaged and the update server is unreachable ("));
}

TEST(GameJob, AManifestSignedWithAnotherKeyIsRejected) {
    JobFixture f;
    TestSigner stranger;
    serve_release(f.server, make_release(stranger, sample_files()));
    auto outcome = f.run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(),
              "The release was rejected because it could not be verified (invalid signature or release "
              "information). Details are in launcher.log.");
    EXPECT_TRUE(f.record.logged("manifest rejected: "));
    // The stranger's manifest is fetched three times in all before the job gives up.
    EXPECT_EQ(f.server.requests("GET", "/marvolt_latest.json").size(), 3u);
}

// The assets service of a test: reports (i, 100) at 10 ms steps of the job's clock.
struct ChattyAssets : AssetsService {
    // Shared with the test's JobClock, so each report is stamped with the time set just before it.
    std::shared_ptr<std::atomic<std::int64_t>> now_ms;
    bool assets_ready(std::string_view) override { return false; }
    Status install_assets(std::string_view, const ProgressSink& progress) override {
        for (std::uint64_t i = 0; i <= 100; ++i) {
            now_ms->store(1000 + static_cast<std::int64_t>(i) * 10);
            progress({"assets", i, 100, ProgressPhase::Checking});
        }
        return {};
    }
};

TEST(GameJob, AssetsProgressIsThinnedTo120MsAndTheLastReportAlwaysPasses) {
    JobFixture f;
    auto now_ms = std::make_shared<std::atomic<std::int64_t>>(1000);
    auto assets = std::make_shared<ChattyAssets>();
    assets->now_ms = now_ms;
    auto config = f.config(GameJobMode::Assets);
    config.assets = assets;
    JobClock clock = [now_ms] { return SteadyTime(std::chrono::milliseconds(now_ms->load())); };

    auto outcome = run_game_job(config, f.record.sink(), clock);

    ASSERT_TRUE(outcome);
    // Mode Assets does no release check, so the outcome names custom with kind Current.
    EXPECT_EQ(*outcome, (GameJobOutcome{K::Current, "custom", 0})) << "nothing installed, no release check";
    std::vector<std::uint64_t> done;
    for (const auto& r : f.record.reports) {
        EXPECT_EQ(r.phase, ProgressPhase::Assets);
        done.push_back(r.done);
    }
    // Reports fall at 1000 + 10·i ms; the first passes, then one every 120 ms (i = 12, 24, … 96),
    // and i = 100 passes as the last report although it comes only 40 ms after i = 96.
    EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 12, 24, 36, 48, 60, 72, 84, 96, 100}));
    EXPECT_TRUE(f.server.requests().empty()) << "mode Assets fetches nothing";
    EXPECT_TRUE(f.record.logged("Mojang assets for 26.3"));
}

TEST(GameJob, AJobWithoutTheMinecraftDataServiceFailsInsteadOfReportingSuccess) {
    // Install, Repair and Assets each need the data service and fail with the same message when it
    // is null.
    for (const GameJobMode mode : {GameJobMode::Install, GameJobMode::Repair, GameJobMode::Assets}) {
        JobFixture f;
        serve_release(f.server, make_release(f.signer, sample_files()));
        auto config = f.config(mode);
        config.assets = nullptr;
        auto outcome = run_game_job(config, f.record.sink());
        ASSERT_FALSE(outcome) << game_job_mode_name(mode);
        EXPECT_EQ(outcome.error().display(),
                  "The game assets for Minecraft 26.3 cannot be checked: no Minecraft data service is available.");
    }
    // A check installs nothing and so needs no Minecraft data.
    JobFixture f;
    serve_release(f.server, make_release(f.signer, sample_files()));
    auto config = f.config(GameJobMode::Check);
    config.assets = nullptr;
    EXPECT_TRUE(run_game_job(config, f.record.sink()));
}

TEST(ProgressThrottle, PassesTheFirstForcedAndSpacedReports) {
    std::int64_t now = 0;
    ProgressThrottle t([&] { return SteadyTime(std::chrono::milliseconds(now)); });
    struct Step {
        std::int64_t at;
        bool always;
        bool passes;
    };
    // The first report passes; later ones pass when forced or once 120 ms have gone since the last
    // passed one: 369 fails after 250 and 370 passes. A clock that goes back to 100 passes
    // nothing.
    const Step steps[] = {{0, false, true},    {50, false, false},  {119, false, false}, {120, false, true},
                          {130, true, true},   {200, false, false}, {250, false, true},  {100, false, false},
                          {369, false, false}, {370, false, true}};
    for (const auto& s : steps) {
        now = s.at;
        EXPECT_EQ(t.pass(s.always), s.passes) << "at " << s.at;
    }
}

}  // namespace
}  // namespace mv::game
