// The launcher's self-update killed at every point it changes the disk (each download piece, the copy
// beside the launcher, each rename of the swap, the state file) and then run again: the launcher's own
// name always holds a whole launcher, old or new, and the next run ends with the new one recorded.

#include <gtest/gtest.h>

#include <random>

#include "builders.hpp"
#include "kill_runner.hpp"
#include "mv/common/crypto.hpp"
#include "mv/fakes/server.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mv::killpoints;

// Seeded, so each seed always gives the same bytes.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

TEST(SelfUpdateKill, TheLauncherAlwaysStartsAndTheNextRunFinishes) {
    mv::release::testing::TempDir dir;
    // Both home and bin lie under root, so changes to the launcher file and to its state are
    // points. Scratch lies outside, so the output and note are not.
    const fs::path root = dir / "root", home = root / "home", bin = root / "bin", scratch = dir / "scratch";
    const fs::path base_home = dir / "base-home", base_bin = dir / "base-bin";
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_directories(scratch);
    const fs::path exe = bin / "MarvoltLauncher";
    const std::string old_exe = "#!/bin/sh\necho old launcher\n";
    mv::release::testing::write_all(exe, old_exe);
    // owner_all makes the old script executable, and this mode is part of the bin snapshot.
    fs::permissions(exe, fs::perms::owner_all);
    // These snapshots are restored before every killed run, so each point starts from the old
    // launcher and an empty home.
    fs::copy(home, base_home, fs::copy_options::recursive);
    fs::copy(bin, base_bin, fs::copy_options::recursive);

    mv::release::testing::TestSigner signer;
    const std::string key =
        mv::hex_encode(std::string_view(reinterpret_cast<const char*>(signer.public_key.data()), 32));
    // The 200000 random bytes keep the archive large, so the download passes many points.
    const std::string new_exe = "#!/bin/sh\necho new launcher\n#" + noise(200000, 5);
    mv::release::testing::TarWriter tar;
    tar.file("MarvoltLauncher.exe", new_exe, 0755);
    const std::string archive = mv::release::testing::zstd_frame(tar.finish());
    auto record = mv::release::testing::manifest_for({{"MarvoltLauncher.exe", new_exe}});
    record.version = "9.0.0";
    record.build = 900;
    record.archive = {"launcher.tar.zstd", archive.size(), mv::release::testing::sha256_hex(archive)};
    const std::string manifest = mv::release::testing::manifest_text(record);
    mv::fakes::FakeServer server;
    server.on("GET", "/marvolt_launcher_latest.json", mv::fakes::Reply::bytes(manifest));
    server.on("GET", "/marvolt_launcher_latest.json.sig", mv::fakes::Reply::bytes(signer.sign(manifest)));
    server.on("GET", "/launcher.tar.zstd",
              [archive](const mv::fakes::RecordedRequest& req) { return mv::fakes::ranged_reply(req, archive); });
    const std::vector<std::string> job{MV_KILL_HELPER, "selfupdate", server.base(), home.string(), exe.string(), key};
    // The state the finishing run must record: build 900, version 9.0.0 and the SHA-256 of the new
    // executable.
    const mv::selfupdate::State installed{900, "9.0.0", mv::release::testing::sha256_hex(new_exe)};

    long point = 1;
    for (;; ++point) {
        // Both folders are reset, because a killed run may have changed either of them.
        restore(base_home, home);
        restore(base_bin, bin);
        ChildRun killed = run_with_kill(job, root, scratch, point, point % 2 == 1);
        if (!killed.killed) {
            ASSERT_EQ(killed.exit_code, 0) << "the run without a kill failed: " << killed.out;
            break;
        }
        const std::string where = "killed at " + killed.note;
        // The launcher starts: its name holds the old or the new executable, whole.
        const std::string now = read_text(exe);
        // On failure it reports the size rather than the bytes, since the file holds random data.
        EXPECT_TRUE(now == old_exe || now == new_exe)
            << where << ": the launcher's file holds " << now.size() << " bytes";

        ChildRun again = run_with_kill(job, root, scratch, 0);
        ASSERT_EQ(again.exit_code, 0) << where << ": " << again.out;
        EXPECT_EQ(read_text(exe), new_exe) << where;
        // Compared as a whole State, so build, version and hash must all match.
        EXPECT_EQ(mv::selfupdate::read_state_file(home / mv::selfupdate::kStateFileName), installed) << where;
        // No download pieces may remain in downloads/launcher after the finishing run.
        EXPECT_EQ(files_below(home / "downloads" / "launcher"), std::vector<std::string>{}) << where;
        if (HasFailure()) break;
    }
    // Requires more than 10 points, so a run that barely touches the disk fails the test.
    EXPECT_GT(point, 10) << "the update should pass many points";
    std::cout << "self-update: " << point - 1 << " kill points\n";
}

}  // namespace
