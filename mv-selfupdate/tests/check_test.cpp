/*
 * Tests check_for_update and decide_update against a fake server, a temporary Installation and a
 * test signing key. check_for_update is expected to fetch the latest manifest and its signature
 * and to return UpdateCurrent, PendingUpdate or an Error. Release-check failures take three
 * attempts, with two-second sleeps recorded in inst.sleeps. decide_update takes a release record
 * and judges it against the running executable and the state file written through
 * write_state_file.
 */
#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace mv::selfupdate {
namespace {

using fakes::FakeServer;
using fakes::Reply;
using testing::Installation;
using testing::make_release;
using testing::serve_release;
using testing::TestSigner;

// Turns any outcome into one string for assertions and failure output: an Error's display text,
// otherwise a marker naming which success variant it holds.
std::string outcome_error(const UpdateCheckOutcome& o) {
    if (auto* e = std::get_if<Error>(&o)) return e->display();
    return std::holds_alternative<UpdateCurrent>(o) ? "(current)" : "(available)";
}

TEST(CheckForUpdate, NewerReleaseIsAvailableWithTheFetchedManifest) {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    const auto release = make_release(signer, "0.7.0", 70);
    serve_release(server, release);

    auto outcome = check_for_update(inst.config(server, signer));
    auto* pending = std::get_if<PendingUpdate>(&outcome);
    ASSERT_NE(pending, nullptr) << outcome_error(outcome);
    EXPECT_EQ(pending->manifest.version, "0.7.0");
    EXPECT_EQ(pending->manifest.build, 70u);
    EXPECT_EQ(pending->config.exe_path, inst.exe);
    EXPECT_TRUE(inst.logged("launcher 0.7.0 (build 70) is available"));
    // The manifest request must carry a cb query parameter. Only its presence is checked, not its
    // value.
    EXPECT_TRUE(server.requests("GET", "/marvolt_launcher_latest.json").at(0).param("cb").has_value());
}

// No route is registered for the manifest. The single request and the empty sleeps show that this
// answer ends the check as current, with no retry.
TEST(CheckForUpdate, UnpublishedReleaseIsCurrentAfterOneRequest) {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    auto outcome = check_for_update(inst.config(server, signer));
    EXPECT_TRUE(std::holds_alternative<UpdateCurrent>(outcome)) << outcome_error(outcome);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(inst.sleeps.empty());
    EXPECT_TRUE(inst.logged("no launcher release on the CDN yet"));
}

TEST(CheckForUpdate, MissingSignatureFailsAfterThreeAttempts) {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    const auto release = make_release(signer, "0.7.0", 70);
    // Only the manifest is served, so each of the three attempts asks for the .sig path. The two
    // gaps between attempts sleep 2 s each.
    server.on("GET", "/marvolt_launcher_latest.json", Reply::bytes(release.manifest));

    auto outcome = check_for_update(inst.config(server, signer));
    EXPECT_EQ(outcome_error(outcome), "sprawdzanie aktualizacji launchera: the launcher manifest has no signature");
    EXPECT_EQ(server.requests("GET", "/marvolt_launcher_latest.json.sig").size(), 3u);
    EXPECT_EQ(inst.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(2)}));
}

TEST(CheckForUpdate, SignatureOverOtherBytesIsRefused) {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    auto release = make_release(signer, "0.7.0", 70);
    // Signed by the right key, but over a manifest that differs by one byte from the one served.
    release.signature = signer.sign(release.manifest + " ");
    serve_release(server, release);

    auto outcome = check_for_update(inst.config(server, signer));
    EXPECT_TRUE(
        outcome_error(outcome).starts_with("sprawdzanie aktualizacji launchera: the release signature is invalid"))
        << outcome_error(outcome);
    // Three manifest requests show that a bad signature is retried just like a missing one.
    EXPECT_EQ(server.requests("GET", "/marvolt_launcher_latest.json").size(), 3u);

    // And a signature by another key over the very bytes.
    TestSigner stranger;
    // Second half: the right bytes are signed by a key the config does not hold, and the check
    // reports the same error.
    release.signature = stranger.sign(release.manifest);
    serve_release(server, release);
    outcome = check_for_update(inst.config(server, signer));
    EXPECT_TRUE(
        outcome_error(outcome).starts_with("sprawdzanie aktualizacji launchera: the release signature is invalid"));
}

TEST(CheckForUpdate, ServerErrorsAreRetriedAndNamed) {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    // The manifest answers 503 every time. The error must name the manifest URL, and three
    // requests are made in all.
    server.on("GET", "/marvolt_launcher_latest.json", Reply::text("down", 503));
    auto outcome = check_for_update(inst.config(server, signer));
    const std::string text = outcome_error(outcome);
    EXPECT_TRUE(
        text.starts_with("sprawdzanie aktualizacji launchera: " + server.url("/marvolt_launcher_latest.json") + ": "))
        << text;
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(CheckForUpdate, OnlyTheLauncherExecutableIsAllowed) {
    TestSigner signer;
    Installation inst;
    // The first two cases fail in the decision, without the check prefix. The second case shows
    // the file name is matched case-sensitively. The third case fails in the release check, so it
    // carries the prefix.
    struct Case {
        std::vector<release::testing::TestFile> files;
        std::string error;
    } cases[] = {
        {{{"MarvoltLauncher.exe", "a"}, {"readme.txt", "b"}},
         "the launcher manifest has disallowed files (only MarvoltLauncher.exe is expected)"},
        {{{"marvoltlauncher.EXE", "a"}},
         "the launcher manifest has disallowed files (only MarvoltLauncher.exe is expected)"},
        {{{"Other.exe", "a"}}, "sprawdzanie aktualizacji launchera: the release does not contain MarvoltLauncher.exe"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        auto release = make_release(signer, "0.7.0", 70);
        // Keeps the generated archive entry but replaces the file list, then rebuilds and re-signs
        // the manifest. The signature stays valid, so only the file list decides the outcome.
        auto archive = release.record.archive;
        release.record = release::testing::manifest_for(c.files);
        release.record.archive = archive;
        release.manifest = release::testing::manifest_text(release.record);
        release.signature = signer.sign(release.manifest);
        serve_release(server, release);
        // inst is shared across cases, so sleeps from the previous case are cleared before
        // counting.
        inst.sleeps.clear();
        EXPECT_EQ(outcome_error(check_for_update(inst.config(server, signer))), c.error);
        // The decision's refusal is final; a release check failure is retried.
        EXPECT_EQ(inst.sleeps.size(), c.error.starts_with("sprawdzanie") ? 2u : 0u) << c.error;
    }
}

TEST(CheckForUpdate, DisabledCheckIsCurrentWithoutRequests) {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    auto config = inst.config(server, signer);
    // Any MARVOLT_NO_UPDATE value short-circuits the check before a single request is made.
    config.env = platform::fixed_env({{"MARVOLT_NO_UPDATE", "1"}});
    EXPECT_TRUE(std::holds_alternative<UpdateCurrent>(check_for_update(config)));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(inst.logged("disabled: ustawiono MARVOLT_NO_UPDATE"));
}

// The decision's rules in order: identical executable, older version, recorded build, else available.
TEST(DecideUpdate, Rules) {
    TestSigner signer;
    FakeServer server;
    // running_is_release overwrites inst.exe with the release's executable, so the
    // identical-executable rule applies. record is the state file written before the call.
    // recorded_after is the build expected in the state file afterwards, or none when no file
    // should exist.
    struct Case {
        const char* name;
        std::string version;
        std::uint64_t build;
        bool running_is_release;
        std::optional<State> record;
        bool available;
        std::optional<std::uint64_t> recorded_after;
    } cases[] = {
        {"identical, no record: records it", "0.7.0", 70, true, std::nullopt, false, 70},
        {"identical, lower record: records it", "0.7.0", 70, true, State{60, "0.6.9", "x"}, false, 70},
        {"identical, higher record: kept", "0.7.0", 70, true, State{80, "0.8.0", "x"}, false, 80},
        {"older version, any build", "0.6.0", 999, false, std::nullopt, false, std::nullopt},
        {"same version, newer build", "0.6.1", 62, false, State{61, "0.6.1", "x"}, true, 61},
        {"same version, same build", "0.6.1", 61, false, State{61, "0.6.1", "x"}, false, 61},
        {"newer version, older build", "0.7.0", 50, false, State{61, "0.6.1", "x"}, false, 61},
        {"no record, newer version", "0.7.0", 1, false, std::nullopt, true, std::nullopt},
        {"no record, same version", "0.6.1", 1, false, std::nullopt, true, std::nullopt},
    };
    // Example: "newer version, older build" has release 0.7.0 build 50 against record build 61, so
    // it is not available and the record stays 61. "same version, newer build" has 62 over 61 at
    // 0.6.1, so it is available.
    for (const auto& c : cases) {
        // A fresh installation for each case, so no state file or executable carries over.
        Installation inst;
        const auto release = make_release(signer, c.version, c.build);
        if (c.running_is_release) release::testing::write_all(inst.exe, release.exe);
        if (c.record) {
            ASSERT_TRUE(write_state_file(inst.state_path(), *c.record));
        }
        auto outcome = decide_update(inst.config(server, signer), release.record);
        EXPECT_EQ(std::holds_alternative<PendingUpdate>(outcome), c.available) << c.name << outcome_error(outcome);
        if (!c.available) {
            EXPECT_TRUE(std::holds_alternative<UpdateCurrent>(outcome)) << c.name;
        }
        const auto after = read_state_file(inst.state_path());
        EXPECT_EQ(after ? std::optional(after->build) : std::nullopt, c.recorded_after) << c.name;
        // With a matching executable and no record, the written state takes the release's build,
        // its version and the sha256 of its first file.
        if (c.running_is_release && !c.record) {
            EXPECT_EQ(after, (State{c.build, c.version, release.record.files[0].sha256})) << c.name;
        }
    }
}

TEST(DecideUpdate, LogsWhySkipped) {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    ASSERT_TRUE(write_state_file(inst.state_path(), State{61, "0.6.1", "x"}));
    (void)decide_update(inst.config(server, signer), make_release(signer, "0.6.0", 99).record);
    (void)decide_update(inst.config(server, signer), make_release(signer, "0.6.1", 61).record);
    // Both calls see the record written at the start, build 61 at 0.6.1. The first call stops at
    // the older-version rule. The second stops at the recorded-build rule, since 61 is not above
    // 61.
    EXPECT_TRUE(inst.logged("release 0.6.0 on the CDN is older than the running launcher 0.6.1 — skipping"));
    EXPECT_TRUE(inst.logged("manifest build 61 is not newer than the installed 61 — skipping"));
}

}  // namespace
}  // namespace mv::selfupdate
