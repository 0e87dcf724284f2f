/*
 * Tests start_game_check against HostedGame's fakes, judging each job only by the lines
 * FakeJobHost notes: one begin, the reports, and one finish. run_job starts the job on joinable
 * threads and joins them, so every note is in place before the snapshot is taken.
 */
#include "mv/game/job_start.hpp"

#include <gtest/gtest.h>

#include "hosts_fixture.hpp"
#include "mv/common/files.hpp"

namespace mv::game {
namespace {

using namespace testing;

// It uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
// returning void. Joining the threads before seen() ensures the finish line has been noted.
std::vector<std::string> run_job(HostedGame& g, GameJobMode mode) {
    GameJobThreads threads;
    EXPECT_TRUE(start_game_check(g.context, mode, JobThreadMode::Joinable, &threads));
    threads.join();
    return g.calls->seen();
}

TEST(GameJobHost, TheHostSeesTheStartEveryReportInOrderAndOneFinish) {
    HostedGame g;
    serve_release(g.server, make_release(g.signer, sample_files()));
    const auto calls = run_job(g, GameJobMode::Install);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "begin install | report checking 0/0 Checking for updates…");
    EXPECT_EQ(calls.back(), "finish Marvolt 1.4.0 installed.");
    bool downloading = false;
    // The loop skips the first and last entries, which are begin and finish; every line between
    // them must be a report.
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].rfind("report ", 0), 0u) << calls[i];
        downloading |= calls[i].rfind("report downloading", 0) == 0;
    }
    EXPECT_TRUE(downloading);
    EXPECT_TRUE(is_plain_file(g.game_dir() / "Marvolt.exe"));
}

TEST(GameJobHost, AnAssetsJobSaysSoFirstAndAFailedJobFinishesWithItsError) {
    HostedGame g;
    serve_release(g.server, make_release(g.signer, sample_files()));
    // Registering the signature path again with 64 arbitrary bytes makes the release fail
    // verification, and the job still ends in a single finish line carrying the error.
    g.server.on("GET", "/marvolt_latest.json.sig", fakes::Reply::bytes(std::string(64, 's')));
    const auto calls = run_job(g, GameJobMode::Install);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().rfind("finish error The release was rejected", 0), 0u) << calls.back();

    // No release is served here; only the first line, the begin of an assets job, is checked.
    HostedGame assets;
    const auto first = run_job(assets, GameJobMode::Assets);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "begin assets | report checking 0/0 Checking game assets…");
}

TEST(GameJobHost, AHeldSlotStartsNothingAndAnOwnGameIsNotChecked) {
    HostedGame busy;
    busy.job->busy = true;
    // With the slot held, begin refuses, so nothing is noted and no request reaches the server:
    // the refusal comes before any network use.
    EXPECT_FALSE(start_game_check(busy.context, GameJobMode::Install, JobThreadMode::Joinable));
    EXPECT_TRUE(busy.calls->seen().empty());
    EXPECT_EQ(busy.server.requests().size(), 0u);

    // The game path comes from the run host's configuration: a game of the player's own is not the
    // launcher's to update.
    home::Config own;
    own.game_path = "/opt/Marvolt.exe";
    HostedGame g(own);
    serve_release(g.server, make_release(g.signer, sample_files()));
    const auto calls = run_job(g, GameJobMode::Install);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().rfind("finish ", 0), 0u) << calls.back();
    // The job still finishes, but no request reaches the server, so a game path of the player's
    // own skips the release check altogether.
    EXPECT_EQ(g.server.requests().size(), 0u);
}

}  // namespace
}  // namespace mv::game
