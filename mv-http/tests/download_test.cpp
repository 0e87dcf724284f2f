/*
 * Tests the resumable file download, one attempt at a time, against a FakeServer whose reply each
 * case chooses. A table of Case rows drives a parameterized test: each row sets the partial file
 * present before the attempt, the server's behaviour, the Range header expected, the failure kind
 * and retryability expected, and what must remain of the partial file. The Spec built from a row
 * is run through run(), then the request log, the target, the progress reports and the partial
 * file are checked. Two further tests resume a dropped transfer on a second attempt and check how
 * commit_partial handles a rename that fails.
 */
#include "mv/http/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/fakes/server.hpp"
#include "mv/fakes/test_env.hpp"

namespace mv::http::download {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::RecordedRequest;
using fakes::Reply;
using namespace std::chrono_literals;

// A fixed 200000-byte pattern, so a body at the wrong offset has different bytes: i=0 gives 'a',
// i=1 gives 'h', and i=26 gives 'b' because of the i/26 term.
const std::string& content() {
    static const std::string c = [] {
        std::string out;
        for (int i = 0; i < 200000; ++i) out.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
        return out;
    }();
    return c;
}

// A partial file of as many bytes as the failed attempt says it received, and more than none.
constexpr std::uint64_t kWhatCame = ~std::uint64_t{0};

// One server behaviour, what stands in the partial file before, and what the attempt must leave.
struct Case {
    const char* name;
    bool resume;
    // nullopt means no partial file exists; an empty string means an empty file does exist.
    std::optional<std::string> partial_before;
    std::function<Reply(const RecordedRequest&)> answer;
    std::optional<std::string> range_sent;  // the Range header; "-" when no request may be made
    std::optional<FailureKind> kind;        // none: the target holds the content afterwards
    // The rows' trailing fields default to false and to none, so the success rows can stop after
    // kind.
    bool retryable = false;
    std::optional<std::uint64_t> partial_after = {};  // size of the partial file left (kWhatCame); none: no file
    // Changes the Spec after the test has built it, for rows that need other digest, range or
    // final-status settings.
    std::function<void(Spec&)> adjust = {};
};

// Sends the whole content with a 200 whatever Range was asked for.
Reply whole(const RecordedRequest&) { return Reply::bytes(content()); }
// Answers the request's Range through the fake's ranged_reply over the same content.
Reply ranged(const RecordedRequest& r) { return fakes::ranged_reply(r, content()); }
Reply dropped(const RecordedRequest&) {
    Reply r = Reply::bytes(content());
    // The connection closes after 50000 bytes of the full body, so the attempt ends with a
    // transport failure partway through.
    r.drop_after = 50000;
    return r;
}

const Case kCases[] = {
    {"FreshDownload", true, std::nullopt, whole, std::nullopt, std::nullopt},
    {"FreshDownloadWithoutResume", false, std::nullopt, whole, std::nullopt, std::nullopt},
    {"ResumesAPartialFile", true, content().substr(0, 70000), ranged, "bytes=70000-", std::nullopt},
    {"WithoutResumeAnEarlierPartialIsRewritten", false, std::string(10, 'x'), ranged, std::nullopt, std::nullopt},
    {"TwoHundredInsteadOf206StartsOver", true, std::string(500, 'x'), whole, "bytes=500-", std::nullopt},
    {"EmptyPartialCountsAsNone", true, std::string(), ranged, std::nullopt, std::nullopt},
    {"OversizedPartialIsDeletedAndStartedOver", true, content() + "tail", ranged, std::nullopt, std::nullopt},
    {"CompletePartialNeedsNoRequest", true, content(), ranged, "-", std::nullopt},
    {"CompletePartialWithWrongBytesFailsItsDigest", true, std::string(content().size(), 'x'), ranged, "-",
     FailureKind::BadDigest, false, std::nullopt},
    {"RangeFromAnotherOffsetDeletesThePartial", true, content().substr(0, 500),
     [](const RecordedRequest&) {
         // A 206 that starts at byte 10 while the partial holds 500 bytes; the Content-Range check
         // rejects it as ContentRange.
         return Reply::bytes(content().substr(10), 206).header("Content-Range", "bytes 10-199999/200000");
     },
     "bytes=500-", FailureKind::ContentRange, true, std::nullopt},
    {"RangeUncheckedIsLeftToTheDigest", true, content().substr(0, 500),
     [](const RecordedRequest&) {
         // The body is 199500 bytes, which together with the 500-byte partial gives the right
         // total of 200000 but at the wrong offset. With check_content_range off, only the digest
         // catches it, and bad_digest_is_final false makes the failure retryable.
         return Reply::bytes(content().substr(0, content().size() - 500), 206)
             .header("Content-Range", "bytes 0-199499/200000");
     },
     "bytes=500-", FailureKind::BadDigest, true, std::nullopt,
     [](Spec& s) {
         s.check_content_range = false;
         s.bad_digest_is_final = false;
     }},
    {"RangeRefusedDeletesThePartial", true, content().substr(0, 500),
     [](const RecordedRequest&) { return Reply::empty(416); }, "bytes=500-", FailureKind::ResumeRefused, true,
     std::nullopt},
    {"ShortBodyKeepsWhatCameForTheNextAttempt", true, std::nullopt,
     [](const RecordedRequest&) { return Reply::bytes(content().substr(0, 1000)); }, std::nullopt, FailureKind::Short,
     true, 1000},
    {"ShortBodyWithoutResumeLeavesNothing", false, std::nullopt,
     [](const RecordedRequest&) { return Reply::bytes(content().substr(0, 1000)); }, std::nullopt, FailureKind::Short,
     true, std::nullopt},
    {"LongBodyIsCutOffAndDeleted", true, std::nullopt,
     [](const RecordedRequest&) { return Reply::bytes(content() + "x"); }, std::nullopt, FailureKind::TooLarge, false,
     std::nullopt},
    {"LongBodyMayBeRetried", false, std::nullopt, [](const RecordedRequest&) { return Reply::bytes(content() + "x"); },
     std::nullopt, FailureKind::TooLarge, true, std::nullopt, [](Spec& s) { s.oversize_is_final = false; }},
    {"BadDigestDeletesThePartial", true, std::nullopt, whole, std::nullopt, FailureKind::BadDigest, false, std::nullopt,
     [](Spec& s) { s.digest_hex = std::string(64, '0'); }},
    {"DroppedConnectionKeepsThePartial", true, std::nullopt, dropped, std::nullopt, FailureKind::Body, true, kWhatCame},
    {"GoneIsFinal", true, std::nullopt, [](const RecordedRequest&) { return Reply::text("gone", 404); }, std::nullopt,
     FailureKind::Request, false, std::nullopt},
    {"ServerTroubleIsRetried", true, std::nullopt, [](const RecordedRequest&) { return Reply::text("busy", 503); },
     std::nullopt, FailureKind::Request, true, std::nullopt},
    {"UnauthorizedIsRetriedUnlessClientErrorsAreFinal", true, std::nullopt,
     [](const RecordedRequest&) { return Reply::text("who", 401); }, std::nullopt, FailureKind::Request, true,
     std::nullopt},
    {"ClientErrorsAreFinal", false, std::nullopt, [](const RecordedRequest&) { return Reply::text("who", 401); },
     std::nullopt, FailureKind::Request, false, std::nullopt,
     [](Spec& s) { s.final_statuses = FinalStatuses::ClientErrors; }},
    {"TooManyRequestsIsRetriedEvenWhenClientErrorsAreFinal", false, std::nullopt,
     [](const RecordedRequest&) { return Reply::text("slow down", 429); }, std::nullopt, FailureKind::Request, true,
     std::nullopt, [](Spec& s) { s.final_statuses = FinalStatuses::ClientErrors; }},
    {"AnUnfollowedRedirectIsNotWritten", true, std::nullopt,
     [](const RecordedRequest&) { return Reply::redirect(302, "/elsewhere"); }, std::nullopt, FailureKind::Request,
     true, std::nullopt},
};

class Download : public ::testing::TestWithParam<Case> {};

// Each run uses its own temporary directory and server, so partial files and request logs never
// cross between rows.
TEST_P(Download, OneAttempt) {
    const Case& c = GetParam();
    const fs::path dir = fakes::make_temp_dir("mv-download");
    FakeServer server;
    server.on("GET", "/file", c.answer);
    // The partial file lies in a subdirectory that exists beforehand only when a row writes a
    // partial, so a fresh download also needs its parent directory to be created.
    Spec spec{
        .url = server.url("/file"),
        .partial = dir / "parts" / "file.part",
        .target = dir / "file",
        .size = content().size(),
        .digest = DigestKind::Sha256,
        .digest_hex = hex_encode(sha256(content())),
        .resume = c.resume,
    };
    std::uint64_t pieces = 0;
    std::uint64_t last_received = 0;
    // Each piece must stay within piece_size. The pieces sum to the bytes of this response, while
    // received counts from the start of the file: when resuming at 70000, the pieces add up to
    // 130000 and the last received is 200000.
    spec.on_progress = [&](const Progress& p) {
        EXPECT_LE(p.piece, spec.piece_size);
        pieces += p.piece;
        last_received = p.received;
    };
    if (c.adjust) c.adjust(spec);
    if (c.partial_before) {
        fs::create_directories(spec.partial.parent_path());
        ASSERT_TRUE(write_file(spec.partial, *c.partial_before));
    }

    http::Agent agent;
    const auto r = run(agent, spec);

    const auto requests = server.requests();
    // "-" means the partial was already complete, so no request may be made at all.
    if (c.range_sent == "-") {
        EXPECT_TRUE(requests.empty());
    } else {
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Range"), c.range_sent);
        // Resuming requests the identity encoding, so the Range offsets refer to the same bytes
        // that are written to the partial file.
        if (c.resume) {
            EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
        }
    }
    if (!c.kind) {
        ASSERT_TRUE(r) << r.error().error.display();
        EXPECT_EQ(*read_file(spec.target), content());
        if (c.range_sent != "-") {
            EXPECT_EQ(last_received, content().size());
            // Calling the row's answer again rebuilds the body the server sent, so the sum of the
            // pieces can be compared with its size.
            EXPECT_EQ(pieces, c.answer(requests[0]).body.size()) << "every byte of the body is reported once";
        }
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, *c.kind) << r.error().error.display();
        EXPECT_EQ(r.error().retryable, c.retryable);
        EXPECT_FALSE(fs::exists(spec.target));
    }
    // For the dropped connection, the partial file must hold exactly the byte count that the error
    // reports, and that count must be above zero.
    if (c.partial_after == kWhatCame) {
        ASSERT_FALSE(r);
        EXPECT_GT(r.error().received, 0u);
        EXPECT_EQ(plain_file_size(spec.partial), r.error().received);
    } else {
        // plain_file_size yields none when there is no file, which matches the rows whose
        // partial_after is none.
        EXPECT_EQ(plain_file_size(spec.partial), c.partial_after);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(ServerBehaviours, Download, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The first request is dropped and later ones are ranged; std::exchange returns true once and then
// stores false. The second run must ask for the bytes from exactly the kept size onward and must
// finish the file.
TEST(Download, ADroppedConnectionIsResumedByTheNextAttempt) {
    const fs::path dir = fakes::make_temp_dir("mv-download");
    FakeServer server;
    bool first = true;
    server.on("GET", "/file",
              [&](const RecordedRequest& r) { return std::exchange(first, false) ? dropped(r) : ranged(r); });
    const Spec spec{.url = server.url("/file"),
                    .partial = dir / "file.part",
                    .target = dir / "file",
                    .size = content().size(),
                    .digest = DigestKind::Sha256,
                    .digest_hex = hex_encode(sha256(content())),
                    .resume = true};
    http::Agent agent;
    const auto broken = run(agent, spec);
    ASSERT_FALSE(broken);
    const auto kept = plain_file_size(spec.partial);
    ASSERT_TRUE(kept);
    EXPECT_EQ(broken.error().received, *kept);

    ASSERT_TRUE(run(agent, spec));
    EXPECT_EQ(*read_file(spec.target), content());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("Range"), fmt::format("bytes={}-", *kept));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// With a rename that always fails, commit_partial still succeeds and removes the part when the
// target already holds the expected content. Otherwise it returns the rename's error and leaves
// the part where it is.
TEST(Download, ACommitThatLosesTheRaceAcceptsOnlyTheSameFile) {
    const fs::path dir = fakes::make_temp_dir("mv-download");
    const RenameFn failing = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::permission_denied);
    };
    // Builds a predicate that reads a file and compares it with the given text; a file that cannot
    // be read counts as empty.
    const auto holds = [](std::string expected) {
        return [expected](const fs::path& p) { return read_file(p).value_or("") == expected; };
    };
    ASSERT_TRUE(write_file(dir / "part", "new"));
    ASSERT_TRUE(write_file(dir / "target", "new"));
    ASSERT_TRUE(commit_partial(dir / "part", dir / "target", holds("new"), failing));
    EXPECT_FALSE(fs::exists(dir / "part"));

    ASSERT_TRUE(write_file(dir / "part", "new"));
    ASSERT_TRUE(write_file(dir / "target", "old"));
    const auto refused = commit_partial(dir / "part", dir / "target", holds("new"), failing);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("Permission denied")) << refused.error().display();
    EXPECT_TRUE(fs::exists(dir / "part")) << "the caller decides what becomes of its partial file";
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace mv::http::download
