/*
 * Drives install_release against a fake server, one DownloadCase at a time. Download files are
 * named by the first 16 hex characters of the archive's SHA-256, with .part and .tar.zstd endings.
 * Each case seeds the download folder, answers archive requests through a per-case handler given a
 * call count, and checks the result. It also checks the Range header of each archive request and
 * that stale .part files go while foreign entries stay.
 */
#include "mv/game/release_install.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "game_release_fixture.hpp"
#include "mv/release/installed.hpp"

namespace mv::game {
namespace {

using namespace testing;

// What stands in the download folder before the run, and how the server answers the archive.
struct DownloadCase {
    const char* name;
    // It receives the release, the path of its partial file and the path of its completed archive.
    std::function<void(const GameRelease&, const fs::path& partial, const fs::path& archive)> prepare;
    std::function<fakes::Reply(const fakes::RecordedRequest&, const std::string& archive, int call)> answer;
    // An empty list means the archive was never requested.
    std::vector<std::optional<std::string>> ranges;  // the Range header of each archive request
    // A non-empty error is the exact display text of the expected failure.
    std::string error;                               // empty: the installation succeeds
};

TEST(ReleaseDownload, PartialFilesRangesAndOversizedBodies) {
    // This handler honours the request's Range header.
    auto ranged = [](const fakes::RecordedRequest& req, const std::string& a, int) {
        return fakes::ranged_reply(req, a);
    };
    const DownloadCase cases[] = {
        {"a partial file larger than announced starts over",
         [](const GameRelease& r, const fs::path& part, const fs::path&) { write_all(part, r.archive + "tail"); },
         ranged,
         {std::nullopt},
         ""},
        {"an empty partial file counts as none",
         [](const GameRelease&, const fs::path& part, const fs::path&) { write_all(part, ""); },
         ranged,
         {std::nullopt},
         ""},
        {"a complete partial file is not requested again",
         [](const GameRelease& r, const fs::path& part, const fs::path&) { write_all(part, r.archive); },
         ranged,
         {},
         ""},
        {"a complete archive of an earlier run is used without the network",
         [](const GameRelease& r, const fs::path&, const fs::path& archive) { write_all(archive, r.archive); },
         ranged,
         {},
         ""},
        {"a server that ignores the range sends everything again",
         [](const GameRelease& r, const fs::path& part, const fs::path&) { write_all(part, r.archive.substr(0, 10)); },
         [](const fakes::RecordedRequest&, const std::string& a, int) { return fakes::Reply::bytes(a); },
         {"bytes=10-"},
         ""},
        {"a range answer from another offset drops the partial file",
         [](const GameRelease& r, const fs::path& part, const fs::path&) { write_all(part, r.archive.substr(0, 10)); },
         [](const fakes::RecordedRequest& req, const std::string& a, int call) {
             // The first answer is a 206 starting at byte 5 although the client asked from byte
             // 10. The expected ranges show the client then asks again with no Range header,
             // having dropped its partial file.
             if (call == 0)
                 return fakes::Reply::bytes(a.substr(5), 206)
                     .header("Content-Range", fmt::format("bytes 5-{}/{}", a.size() - 1, a.size()));
             return fakes::ranged_reply(req, a);
         },
         {"bytes=10-", std::nullopt},
         ""},
        {"a body longer than announced ends the installation",
         [](const GameRelease&, const fs::path&, const fs::path&) {},
         [](const fakes::RecordedRequest&, const std::string& a, int) { return fakes::Reply::bytes(a + "excess"); },
         {std::nullopt},
         "the archive is larger than announced in the manifest"},
        {"a refused resume drops the partial file",
         [](const GameRelease& r, const fs::path& part, const fs::path&) { write_all(part, r.archive.substr(0, 10)); },
         [](const fakes::RecordedRequest& req, const std::string& a, int call) {
             // 416 (Range Not Satisfiable) on the first call; the second request has no Range
             // header, so the partial file was discarded.
             return call == 0 ? fakes::Reply::empty(416) : fakes::ranged_reply(req, a);
         },
         {"bytes=10-", std::nullopt},
         ""},
    };
    for (const auto& c : cases) {
        JobFixture f;
        auto r = make_release(f.signer, sample_files());
        // The prefix names this release's files in the download folder.
        const std::string prefix = r.record.archive.sha256.substr(0, 16);
        fs::create_directories(f.downloads());
        // This .part file does not carry this release's prefix and must be deleted; notes.txt is
        // not a .part file and must be kept.
        write_all(f.downloads() / "0123456789abcdef0000.part", "another release");
        write_all(f.downloads() / "notes.txt", "not ours");
        c.prepare(r, f.downloads() / (prefix + ".part"), f.downloads() / (prefix + ".tar.zstd"));
        // The shared atomic counter numbers the archive requests 0, 1, … across handler calls.
        auto calls = std::make_shared<std::atomic<int>>(0);
        const std::string archive = r.archive;
        auto answer = c.answer;
        f.server.on("GET", archive_path(r), [calls, archive, answer](const fakes::RecordedRequest& req) {
            return answer(req, archive, calls->fetch_add(1));
        });

        auto done = install_release(f.config(), {r.record, r.manifest, r.signature}, nullptr, f.record.sink());

        if (c.error.empty()) {
            ASSERT_TRUE(done) << c.name << ": " << done.error().display();
            EXPECT_EQ(read_all(f.game() / "lib/core.dll"), r.files[1].data) << c.name;
            EXPECT_TRUE(release::read_installed_version(f.game(), f.signer.public_key)) << c.name;
        } else {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error().display(), c.error) << c.name;
            // A failed installation also removes its partial file.
            EXPECT_FALSE(fs::exists(f.downloads() / (prefix + ".part"))) << c.name;
        }
        std::vector<std::optional<std::string>> ranges;
        // The Range header of each archive request is collected in request order, with nullopt
        // where none was sent.
        for (const auto& req : f.server.requests("GET", archive_path(r))) ranges.push_back(req.header("Range"));
        EXPECT_EQ(ranges, c.ranges) << c.name;
        EXPECT_FALSE(fs::exists(f.downloads() / "0123456789abcdef0000.part")) << c.name << ": other releases' files go";
        EXPECT_TRUE(fs::exists(f.downloads() / "notes.txt")) << c.name << ": foreign entries stay";
    }
}

}  // namespace
}  // namespace mv::game
