/*
 * Tests download_and_install against a fake server through each stage. These are downloading the
 * archive with resume and retries, checking the archive checksum and the executable digest,
 * swapping the new executable in beside the running one, and recording the release in the state
 * file. InstallRun builds and serves release 0.7.0 build 70, keeps every UpdateProgress report,
 * and exposes through paths() the archive, partial and staging files, so tests can plant files
 * before run(). Failure cases check that the launcher folder is unchanged and no state file is
 * written. The config's move_file and link_file hooks inject failures into the swap.
 */
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <random>

#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/selfupdate/install.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace mv::selfupdate {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::RecordedRequest;
using fakes::Reply;
using release::testing::read_all;
using release::testing::write_all;
using testing::Installation;
using testing::LauncherRelease;
using testing::make_release;
using testing::serve_release;
using testing::TestSigner;
using Seconds = std::chrono::seconds;
using Sleeps = std::vector<std::chrono::milliseconds>;

// Bytes that zstd cannot shrink, so the archive is large enough to be cut and resumed.
std::string noise(std::size_t n) {
    // The fixed seed makes the noise, and so the archive and its cut point, the same on every run.
    // Only the low byte of each draw is kept.
    std::mt19937 rng(42);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

struct InstallRun {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    LauncherRelease release;
    std::vector<UpdateProgress> progress;
    UpdaterConfig config;

    // The default executable is a small shell script. Tests pass noise instead when the archive
    // must be large.
    explicit InstallRun(std::string exe = "#!/bin/sh\necho new launcher\n")
        : release(make_release(signer, "0.7.0", 70, std::move(exe))), config(inst.config(server, signer)) {
        serve_release(server, release);
    }
    Result<fs::path> run() {
        return download_and_install(PendingUpdate{release.record, config},
                                    [this](const UpdateProgress& p) { progress.push_back(p); });
    }
    // Built from the same record and config as run(), so files planted here are the ones the
    // install finds.
    UpdatePaths paths() const { return update_paths(PendingUpdate{release.record, config}, 0); }
    std::vector<RecordedRequest> archive_requests() const {
        return server.requests("GET", testing::archive_path(release));
    }
    // Besides the bytes, the launcher's folder must hold nothing but the launcher: no .old, .new
    // or temporary file.
    void expect_old_launcher_intact() const {
        EXPECT_EQ(read_all(inst.exe), inst.old_exe);
        for (const auto& entry : fs::directory_iterator(inst.exe.parent_path()))
            EXPECT_EQ(entry.path(), inst.exe) << "left beside the launcher";
    }
};

// Names a success instead of displaying an error, so failure cases compare one string.
std::string error_of(const Result<fs::path>& r) { return r ? "(installed)" : r.error().display(); }

TEST(DownloadAndInstall, SwapsTheExecutableAndRecordsTheRelease) {
    InstallRun t;
    auto installed = t.run();
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(*installed, t.inst.exe);

    EXPECT_EQ(read_all(t.inst.exe), t.release.exe);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(t.inst.exe.c_str(), &st), 0);
    // The swapped-in file must keep 0755 permissions.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the new launcher must stay executable";
#endif
    // The previous executable is kept as .old-1, not deleted.
    EXPECT_EQ(read_all(t.inst.exe.parent_path() / "MarvoltLauncher.old-1"), t.inst.old_exe);
    EXPECT_EQ(read_state_file(t.inst.state_path()), (State{70, "0.7.0", t.release.record.files[0].sha256}));
    EXPECT_TRUE(fs::is_empty(t.inst.work_dir())) << "archive, partial file or staging folder left behind";

    const auto requests = t.archive_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The v parameter is the first 16 characters of the archive sha256. The request asks for
    // identity encoding, and a fresh download sends no Range.
    EXPECT_EQ(requests[0].param("v"), t.release.record.archive.sha256.substr(0, 16));
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    EXPECT_FALSE(requests[0].header("Range"));

    const std::uint64_t size = t.release.archive.size();
    const std::uint64_t total = t.release.exe.size();
    // The script's archive is smaller than the progress step, so downloading reports once at full
    // size. Verifying follows at that size, then installing goes from 0 to the executable's size.
    EXPECT_EQ(t.progress, (std::vector<UpdateProgress>{{size, size, UpdatePhase::Downloading},
                                                       {size, size, UpdatePhase::Verifying},
                                                       {0, total, UpdatePhase::Installing},
                                                       {total, total, UpdatePhase::Installing}}));
    EXPECT_TRUE(t.inst.logged("downloading launcher 0.7.0 (build 70)"));
    EXPECT_TRUE(t.inst.logged("installed launcher 0.7.0 (build 70)"));
}

TEST(DownloadAndInstall, PreviousExecutableTakesTheFirstFreeOldName) {
    InstallRun t;
    // .old-1 is already taken, so the previous executable gets .old-2 and the existing file keeps
    // its bytes.
    write_all(t.inst.exe.parent_path() / "MarvoltLauncher.old-1", "still running");
    ASSERT_TRUE(t.run());
    EXPECT_EQ(read_all(t.inst.exe.parent_path() / "MarvoltLauncher.old-1"), "still running");
    EXPECT_EQ(read_all(t.inst.exe.parent_path() / "MarvoltLauncher.old-2"), t.inst.old_exe);
}

TEST(DownloadAndInstall, ResumesAfterADroppedConnection) {
    InstallRun t(noise(700 * 1024));
    const std::string archive = t.release.archive;
    static constexpr std::size_t kCut = 300'000;
    auto calls = std::make_shared<std::atomic<int>>(0);
    t.server.on("GET", testing::archive_path(t.release), [archive, calls](const RecordedRequest& r) {
        // The first answer drops the connection after 300,000 bytes. Later answers go through
        // ranged_reply, which honours Range.
        if ((*calls)++ == 0) {
            Reply cut = Reply::bytes(archive);
            cut.drop_after = kCut;
            return cut;
        }
        return fakes::ranged_reply(r, archive);
    });

    auto installed = t.run();
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(read_all(t.inst.exe), t.release.exe);
    const auto requests = t.archive_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request resumes exactly at the cut, after one 2 s sleep.
    EXPECT_EQ(requests[1].header("Range"), fmt::format("bytes={}-", kCut));
    EXPECT_EQ(t.inst.sleeps, Sleeps{Seconds(2)});
    ASSERT_FALSE(t.inst.log.empty());
    EXPECT_TRUE(std::ranges::any_of(t.inst.log, [](const std::string& l) {
        return l.starts_with("download: attempt 1 failed (connection interrupted: ") && l.ends_with("), retrying");
    }));
    // Progress only every 256 KiB and at the end, and never backwards.
    std::vector<std::uint64_t> downloaded;
    for (const auto& p : t.progress)
        if (p.phase == UpdatePhase::Downloading) downloaded.push_back(p.done);
    ASSERT_FALSE(downloaded.empty());
    EXPECT_TRUE(std::ranges::is_sorted(downloaded));
    EXPECT_EQ(downloaded.back(), archive.size());
    // The archive holds about 716,800 bytes. Divided by a 256 KiB step that gives 2, so at most 4
    // download reports are allowed.
    EXPECT_LE(downloaded.size(), archive.size() / kProgressStep + 2);
}

TEST(DownloadAndInstall, PartialFileFromAnEarlierRun) {
    struct Case {
        const char* name;
        bool server_honours_range;
        bool corrupt_prefix;
    } cases[] = {
        {"206 appends to the partial file", true, false},
        {"200 rewrites the partial file from the start", false, true},
    };
    for (const auto& c : cases) {
        // A 1000-byte partial file is resumed with bytes=1000- in both cases. A 206 keeps the true
        // prefix, and a 200 body replaces the corrupt one, so one request is enough either way.
        InstallRun t(noise(100 * 1024));
        const std::string archive = t.release.archive;
        const bool ranges = c.server_honours_range;
        t.server.on("GET", testing::archive_path(t.release), [archive, ranges](const RecordedRequest& r) {
            return ranges ? fakes::ranged_reply(r, archive) : Reply::bytes(archive);
        });
        fs::create_directories(t.inst.work_dir());
        write_all(t.paths().partial, c.corrupt_prefix ? std::string(1000, 'x') : archive.substr(0, 1000));

        auto installed = t.run();
        ASSERT_TRUE(installed) << c.name << ": " << installed.error().display();
        EXPECT_EQ(read_all(t.inst.exe), t.release.exe) << c.name;
        ASSERT_EQ(t.archive_requests().size(), 1u) << c.name;
        EXPECT_EQ(t.archive_requests()[0].header("Range"), "bytes=1000-") << c.name;
    }
}

TEST(DownloadAndInstall, CompleteFilesAreUsedWithoutARequest) {
    for (bool as_archive : {true, false}) {
        InstallRun t;
        fs::create_directories(t.inst.work_dir());
        // A full archive already in place, or a partial file of the full length, is used without
        // any request.
        write_all(as_archive ? t.paths().archive : t.paths().partial, t.release.archive);
        auto installed = t.run();
        ASSERT_TRUE(installed) << installed.error().display();
        EXPECT_TRUE(t.archive_requests().empty()) << as_archive;
        EXPECT_EQ(read_all(t.inst.exe), t.release.exe);
    }
}

TEST(DownloadAndInstall, StaleArchiveOrOversizedPartialIsDownloadedAgain) {
    InstallRun t;
    fs::create_directories(t.inst.work_dir());
    // Neither planted file is used: the archive holds other bytes and the partial is longer than
    // the archive. One fresh request follows, without Range.
    write_all(t.paths().archive, "an archive of another day");
    write_all(t.paths().partial, t.release.archive + "trailing");
    auto installed = t.run();
    ASSERT_TRUE(installed) << installed.error().display();
    ASSERT_EQ(t.archive_requests().size(), 1u);
    EXPECT_FALSE(t.archive_requests()[0].header("Range"));
}

TEST(DownloadAndInstall, RefusedResumeStartsAgainFromZero) {
    InstallRun t;
    const std::string archive = t.release.archive;
    // A 416 on the resume costs one 2 s sleep. The next request drops Range and starts from zero.
    t.server.on_sequence("GET", testing::archive_path(t.release), {Reply::empty(416), Reply::bytes(archive)});
    fs::create_directories(t.inst.work_dir());
    write_all(t.paths().partial, archive.substr(0, 10));

    auto installed = t.run();
    ASSERT_TRUE(installed) << installed.error().display();
    const auto requests = t.archive_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=10-");
    EXPECT_FALSE(requests[1].header("Range"));
    EXPECT_EQ(t.inst.sleeps, Sleeps{Seconds(2)});
}

// Failures that end the call: the running launcher stays exactly as it was.
TEST(DownloadAndInstall, FailuresLeaveTheRunningLauncherAlone) {
    // 404, 410 and an over-long body end after one request with no sleep. A checksum mismatch is
    // fetched again at once and fails on the second copy. 503 gets four attempts with sleeps of 2,
    // 4 and 6 s.
    struct Case {
        const char* name;
        std::function<void(InstallRun&)> arrange;
        std::string error;
        std::size_t requests;
        Sleeps sleeps;
    } cases[] = {
        {"missing archive",
         [](InstallRun& t) { t.server.on("GET", testing::archive_path(t.release), Reply::empty(404)); },
         "the server returned 404 for the launcher archive",
         1,
         {}},
        {"gone archive",
         [](InstallRun& t) { t.server.on("GET", testing::archive_path(t.release), Reply::empty(410)); },
         "the server returned 410 for the launcher archive",
         1,
         {}},
        {"body longer than the manifest says",
         [](InstallRun& t) {
             t.server.on("GET", testing::archive_path(t.release), Reply::bytes(t.release.archive + "extra"));
         },
         "the archive is larger than the manifest says",
         1,
         {}},
        {"other bytes of the same size twice",
         [](InstallRun& t) {
             std::string other = t.release.archive;
             other.back() ^= 1;
             t.server.on("GET", testing::archive_path(t.release), Reply::bytes(other));
         },
         "the downloaded archive does not match the checksum in the manifest",
         2,
         {}},
        {"server errors on every attempt",
         [](InstallRun& t) { t.server.on("GET", testing::archive_path(t.release), Reply::text("busy", 503)); },
         "download failed after 4 attempts: HTTP 503",
         4,
         {Seconds(2), Seconds(4), Seconds(6)}},
        {"short bodies and refused resumes in turn",
         [](InstallRun& t) {
             // A whole answer of 5 bytes leaves a short partial file; resuming it is refused.
             t.server.on("GET", testing::archive_path(t.release), [&t](const RecordedRequest& r) {
                 // A whole answer of 5 bytes leaves a short partial file. Resuming it gets a 416,
                 // so every attempt fails.
                 return r.header("Range") ? Reply::empty(416) : Reply::bytes(t.release.archive.substr(0, 5));
             });
         },
         "download failed after 4 attempts: the server rejected the resume request",
         4,
         {Seconds(2), Seconds(4), Seconds(6)}},
    };
    for (const auto& c : cases) {
        InstallRun t;
        c.arrange(t);
        auto installed = t.run();
        EXPECT_EQ(error_of(installed), c.error) << c.name;
        EXPECT_EQ(t.archive_requests().size(), c.requests) << c.name;
        EXPECT_EQ(t.inst.sleeps, c.sleeps) << c.name;
        t.expect_old_launcher_intact();
        // No failure may record the release.
        EXPECT_FALSE(fs::exists(t.inst.state_path())) << c.name;
    }
}

TEST(DownloadAndInstall, ChecksumMismatchIsLoggedAndDownloadedAgainAtOnce) {
    InstallRun t;
    std::string other = t.release.archive;
    other.back() ^= 1;
    t.server.on_sequence("GET", testing::archive_path(t.release),
                         {Reply::bytes(other), Reply::bytes(t.release.archive)});
    auto installed = t.run();
    ASSERT_TRUE(installed) << installed.error().display();
    // One mismatch is logged and refetched without a sleep, and the second copy installs.
    EXPECT_TRUE(t.inst.logged("archive checksum mismatch, downloading again"));
    EXPECT_TRUE(t.inst.sleeps.empty());
}

TEST(DownloadAndInstall, ExecutableWithAnotherDigestIsNotInstalled) {
    InstallRun t;
    // A correctly signed manifest whose file digest does not match what the archive holds.
    t.release.record.files[0].sha256 = std::string(64, '0');
    auto installed = t.run();
    EXPECT_TRUE(error_of(installed).starts_with("rozpakowanie archiwum launchera: ")) << error_of(installed);
    t.expect_old_launcher_intact();
    EXPECT_FALSE(fs::exists(t.paths().staging));
    // The staging folder is removed, but the archive, which passed its checksum, stays for the
    // next run.
    EXPECT_TRUE(fs::exists(t.paths().archive)) << "a verified archive is kept for the next run";
}

TEST(DownloadAndInstall, FailedSwapPutsThePreviousLauncherBack) {
    // Where the file system gives the previous launcher a second name, the copy replaces the launcher
    // in one move; elsewhere the previous one is moved aside first and moved back when the move in fails.
    struct Case {
        const char* name;
        bool link_fails;
        int failing_from;  // moves numbered from 1: (aside,) in, back
        int failing_to;
        std::string error_start;
        bool exe_restored;
    } cases[] = {
        {"linked, move in fails", false, 1, 1, "cannot write the new launcher (the previous one was restored): ", true},
        {"move aside fails", true, 1, 1, "cannot move the running launcher aside: ", true},
        {"move in fails", true, 2, 2, "cannot write the new launcher (the previous one was restored): ", true},
        {"move in and move back fail", true, 2, 3,
         "cannot write the new launcher (the previous one stays next to it as .old): ", false},
    };
    for (const auto& c : cases) {
        InstallRun t;
        int moves = 0;
        // Counts every move and fails those numbered failing_from to failing_to with io_error. The
        // rest are real renames.
        t.config.move_file = [&](const fs::path& from, const fs::path& to) {
            ++moves;
            if (moves >= c.failing_from && moves <= c.failing_to) return std::make_error_code(std::errc::io_error);
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        };
        // A failing link_file forces the path that moves the running launcher aside first.
        if (c.link_fails)
            t.config.link_file = [](const fs::path&, const fs::path&) {
                return std::make_error_code(std::errc::operation_not_permitted);
            };
        auto installed = t.run();
        EXPECT_TRUE(error_of(installed).starts_with(c.error_start)) << c.name << ": " << error_of(installed);
        const fs::path folder = t.inst.exe.parent_path();
        if (c.exe_restored) {
            t.expect_old_launcher_intact();
            EXPECT_FALSE(fs::exists(folder / "MarvoltLauncher.old-1")) << c.name;
        } else {
            // When both the move in and the move back fail, the launcher path is empty and the
            // previous bytes sit at .old-1.
            EXPECT_FALSE(fs::exists(t.inst.exe)) << c.name;
            EXPECT_EQ(read_all(folder / "MarvoltLauncher.old-1"), t.inst.old_exe) << c.name;
        }
        // The process's own .new copy is removed in every case.
        EXPECT_FALSE(fs::exists(folder / fmt::format("MarvoltLauncher.new-{}", ::getpid()))) << c.name;
        EXPECT_FALSE(fs::exists(t.inst.state_path())) << c.name;
    }
}

#ifndef _WIN32
// A copy of the new launcher killed part-way left its temporary file beside the launcher: the next
// installation removes those of ended processes before it copies.
TEST(DownloadAndInstall, TheTemporaryFilesOfKilledCopiesGo) {
    InstallRun t;
    const fs::path folder = t.inst.exe.parent_path();
    // The name holds the writer's process id, so the install can tell whether that writer has
    // ended.
    const auto temporary = [&](int pid) {
        return folder / fmt::format("MarvoltLauncher.new-{0}.{0}.0.a3f09c.tmp", pid);
    };
    const int ended = fakes::ended_process_id();
    write_all(temporary(ended), "half");
    write_all(temporary(::getppid()), "a copy that may still be running");
    ASSERT_TRUE(t.run());
    // The file of the ended process is removed, while the one named after the live parent process
    // stays.
    EXPECT_FALSE(fs::exists(temporary(ended)));
    EXPECT_TRUE(fs::exists(temporary(::getppid())));
}
#endif

TEST(DownloadAndInstall, RefusedWhileSelfUpdateIsDisabled) {
    InstallRun t;
    // Any MARVOLT_NO_UPDATE value refuses the install before a single request is made.
    t.config.env = platform::fixed_env({{"MARVOLT_NO_UPDATE", "yes"}});
    EXPECT_EQ(error_of(t.run()), "self-update is disabled");
    EXPECT_TRUE(t.server.requests().empty());
}

}  // namespace
}  // namespace mv::selfupdate
