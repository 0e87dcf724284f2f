// The release installation killed at every point it changes the disk (each download piece, each file
// placed or moved aside, each rename of the installed record, the marker) and then run again: the
// record always names a release that verifies, and the next run always ends with the new release whole.

#include <gtest/gtest.h>

#include <random>

#include "builders.hpp"
#include "kill_runner.hpp"
#include "mv/common/crypto.hpp"
#include "mv/fakes/server.hpp"
#include "mv/release/installed.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mv::killpoints;
using mv::release::testing::TestFile;
using mv::release::testing::TestSigner;

// One release as the server offers it: its files with their bytes, the compressed tar, the
// manifest text and its signature.
struct Release {
    std::vector<TestFile> files;
    std::string archive, manifest, signature;
};

// Packs the files into a tar with mode 0755 and wraps it in a zstd frame. It then builds the
// manifest from the files, adds version, build and the archive's name, size and SHA-256, and signs
// the manifest text with the test key.
Release make_release(const TestSigner& signer, std::vector<TestFile> files, std::string version, std::uint64_t build) {
    Release r;
    r.files = std::move(files);
    mv::release::testing::TarWriter tar;
    for (const auto& f : r.files) tar.file(f.path, f.data, 0755);
    r.archive = mv::release::testing::zstd_frame(tar.finish());
    auto record = mv::release::testing::manifest_for(r.files);
    record.version = std::move(version);
    record.build = build;
    record.archive = {"marvolt.tar.zstd", r.archive.size(), mv::release::testing::sha256_hex(r.archive)};
    r.manifest = mv::release::testing::manifest_text(record);
    r.signature = signer.sign(r.manifest);
    return r;
}

// Registers the manifest, signature and archive routes. The archive is copied into the handler's
// capture, and the handler answers through ranged_reply, which receives the request.
void serve(mv::fakes::FakeServer& server, const Release& r) {
    server.on("GET", "/marvolt_latest.json", mv::fakes::Reply::bytes(r.manifest));
    server.on("GET", "/marvolt_latest.json.sig", mv::fakes::Reply::bytes(r.signature));
    const std::string archive = r.archive;
    server.on("GET", "/marvolt.tar.zstd",
              [archive](const mv::fakes::RecordedRequest& req) { return mv::fakes::ranged_reply(req, archive); });
}

// Bytes that do not compress, so the archive takes several pieces to download.
std::string noise(std::size_t size, unsigned seed) {
    // The generator is seeded, so one seed always yields the same bytes. This makes lib/core.dll
    // (seed 1) identical in the old and new release.
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// The game folder holds exactly this release: its files with their bytes, its record, nothing else.
void expect_whole(const fs::path& game, const Release& r, const mv::release::ReleaseKey& key,
                  const std::string& where) {
    // Starts from the two record files and adds each release file, checking its bytes. Both lists
    // are sorted, so any extra file makes the comparison fail, such as lib/gone/old.dll or the
    // .installing marker.
    std::vector<std::string> expected{"installed.json", "installed.json.sig"};
    for (const auto& f : r.files) {
        expected.push_back(f.path);
        EXPECT_EQ(read_text(game / f.path), f.data) << where << ": " << f.path;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_below(game), expected) << where;
    // The record must read back under the signer's key, and its raw text must be exactly this
    // release's manifest.
    auto record = mv::release::read_installed_manifest(game, key);
    ASSERT_TRUE(record) << where;
    EXPECT_EQ(record->raw, r.manifest) << where;
}

TEST(ReleaseInstallKill, EveryPointEndsWithTheNewReleaseWhole) {
    mv::release::testing::TempDir dir;
    const fs::path root = dir / "root", home = root / "home", base = dir / "base", scratch = dir / "scratch";
    fs::create_directories(home);
    fs::create_directories(scratch);
    TestSigner signer;
    // The 32-byte public key in hex, passed to the helper on its command line.
    const std::string key =
        mv::hex_encode(std::string_view(reinterpret_cast<const char*>(signer.public_key.data()), 32));
    mv::fakes::FakeServer server;

    // The old release has lib/gone/old.dll, which the new one lacks, so expect_whole also proves
    // that the update removes it.
    const Release old_release = make_release(
        signer, {{"Marvolt.exe", "old game"}, {"lib/core.dll", noise(40000, 1)}, {"lib/gone/old.dll", "obsolete"}},
        "1.0.0", 100);
    const Release new_release = make_release(signer,
                                             {{"Marvolt.exe", "new game " + noise(150000, 2)},
                                              {"lib/core.dll", noise(40000, 1)},
                                              {"data/pack/new.bin", noise(30000, 3)}},
                                             "1.1.0", 110);
    const std::vector<std::string> job{MV_KILL_HELPER, "release", server.base(), home.string(), key};

    serve(server, old_release);
    // A run with kill_at 0 installs the old release; its home is then copied to base as the
    // starting state of every killed run.
    ChildRun first = run_with_kill(job, root, scratch, 0);
    ASSERT_EQ(first.exit_code, 0) << first.out;
    expect_whole(home / "game", old_release, signer.public_key, "the old release");
    fs::copy(home, base, fs::copy_options::recursive);
    serve(server, new_release);

    // Point rises until a run asked to die at it finishes; that run had fewer points than point,
    // so point - 1 is the number of points.
    long point = 1;
    for (;; ++point) {
        restore(base, home);
        // Odd points tear their write, even points die before it.
        const bool torn = point % 2 == 1;
        ChildRun killed = run_with_kill(job, root, scratch, point, torn);
        if (!killed.killed) {
            ASSERT_EQ(killed.exit_code, 0) << "the run without a kill failed: " << killed.out;
            break;
        }
        const std::string where = "killed at " + killed.note;
        // The record is never lost: it names the old or the new release, and without the marker the
        // files it names are whole.
        auto record = mv::release::read_installed_manifest(home / "game", signer.public_key);
        ASSERT_TRUE(record) << where;
        EXPECT_TRUE(record->raw == old_release.manifest || record->raw == new_release.manifest) << where;
        // While the marker exists, the files may be mixed; once it is gone, every file the record
        // names must hold its bytes.
        if (!fs::exists(home / "game" / ".installing")) {
            const Release& named = record->raw == old_release.manifest ? old_release : new_release;
            for (const auto& f : named.files)
                EXPECT_EQ(read_text(home / "game" / f.path), f.data) << where << ": " << f.path;
        }

        ChildRun again = run_with_kill(job, root, scratch, 0);
        ASSERT_EQ(again.exit_code, 0) << where << ": " << again.out;
        // The output must name version 1.1.0.
        EXPECT_TRUE(again.out.find("\"1.1.0\"") != std::string::npos) << where << ": " << again.out;
        expect_whole(home / "game", new_release, signer.public_key, where);
        // No download pieces may outlive the finishing run.
        EXPECT_EQ(files_below(home / "downloads"), std::vector<std::string>{}) << where;
        // Stops at the first failure so one broken point does not repeat its errors across every
        // later point.
        if (HasFailure()) break;
    }
    EXPECT_GT(point, 20) << "the installation should pass many points";
    std::cout << "release installation: " << point - 1 << " kill points\n";
}

}  // namespace
