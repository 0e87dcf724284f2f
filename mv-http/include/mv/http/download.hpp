#pragma once
// The one verified file download: a GET streamed into a partial file, cut off as soon as it passes the
// expected size, hashed while it arrives, and renamed to the target only when size and digest match.
// With `resume`, an earlier partial file is continued with a ranged request. Each call is one attempt:
// it answers with a failure that says what went wrong and whether another attempt may succeed, and
// leaves the retry loop, the pauses and the texts to the caller. It blocks the calling thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <expected>
#include <string>
#include <system_error>

#include "mv/common/error.hpp"
#include "mv/http/client.hpp"

namespace mv::http::download {

enum class DigestKind { Sha1, Sha256 };

// Which error statuses end the download for good; every other failed request is worth another attempt.
enum class FinalStatuses {
    ClientErrors,  // every 4xx but 408 and 429 (a busy or slow server may answer the next time)
    Gone,          // 403, 404 and 410 only (the file is not there and will not come)
};

struct Progress {
    std::uint64_t piece = 0;     // bytes just written
    std::uint64_t received = 0;  // bytes now in the partial file
};

struct Spec {
    std::string url;
    std::filesystem::path partial;  // where the bytes land until they are verified; its folder is created
    std::filesystem::path target;   // the verified file: the partial file is renamed over it
    std::uint64_t size = 0;         // exact
    DigestKind digest = DigestKind::Sha256;
    std::string digest_hex;  // lower case

    // Continue an earlier partial file ("Range: bytes=<its size>-", no content coding, so that body
    // offsets stay file offsets) and leave what a failed attempt received for the next one. Without it
    // each attempt starts from an empty partial file, every failure deletes it, and coded bodies are
    // decoded (size and digest then apply to the decoded bytes).
    bool resume = false;
    // With `resume`: a 206 must say in "Content-Range" that it starts where the partial file ends.
    bool check_content_range = true;
    // Flush the partial file to the disk when the body has ended (a failure to do so is ignored).
    bool sync = false;
    // When the rename fails and a regular file with the expected size and digest stands at the target
    // (another process stored the same file a moment earlier), that file counts as ours.
    bool accept_existing_target = false;

    // Verdicts that differ between files: an error status, a body longer than `size`, a wrong digest.
    FinalStatuses final_statuses = FinalStatuses::Gone;
    bool oversize_is_final = true;
    bool bad_digest_is_final = true;

    // The body is written, hashed and reported in pieces of at most this many bytes.
    std::size_t piece_size = 128 * 1024;
    std::function<void(const Progress&)> on_progress = {};
    // Called once the partial file holds `size` bytes, before its digest is compared.
    std::function<void()> on_complete = {};
};

enum class FailureKind {
    Folder,         // the partial file's folder could not be created (system error)
    PartialRead,    // an earlier partial file could not be read into the digest (system error)
    Request,        // no usable answer: connection, time limit before the head, an error or other non-2xx status
    ResumeRefused,  // 416 to a request of a resumable download; the partial file is deleted
    ContentRange,   // a 206 that starts elsewhere than asked; the partial file is deleted
    Body,           // the body broke off (dropped connection, body time limit)
    Write,          // opening, cutting or writing the partial file (system error)
    TooLarge,       // more bytes than `size` arrived; the partial file is deleted
    Short,          // the body ended before `size` bytes
    BadDigest,      // the partial file is deleted
    Commit,         // the rename to the target failed (system error)
};

struct Failure {
    FailureKind kind;
    Error error;  // the client's or the system's error; an error status is the Error's code
    bool retryable = false;
    std::uint64_t received = 0;  // bytes in the partial file when it stopped
    std::string actual_digest;   // BadDigest: lower-case hex of what arrived
};

using Outcome = std::expected<void, Failure>;

// One attempt of the download described by `spec`, through `agent`. Without `resume` a failure leaves no
// partial file behind; with it the partial file stays unless the failure's kind says otherwise. A
// resumable download whose partial file already holds `size` bytes makes no request.
Outcome run(const http::Agent& agent, const Spec& spec);

// Renames `part` over `target`. When the rename fails and a regular file (not a link) already stands at
// the target that `accept_existing` takes as ours, `part` is deleted and that counts as done. On failure
// `part` stays where it is. `rename` stands in for the system's rename in tests.
using RenameFn =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)>;
Status commit_partial(const std::filesystem::path& part, const std::filesystem::path& target,
                      const std::function<bool(const std::filesystem::path&)>& accept_existing,
                      const RenameFn& rename = {});

}  // namespace mv::http::download
