// The archive download: one partial file per release that survives failures and is continued with
// ranged requests, then checked against the signed digest before it takes the archive's name.

#include <fmt/format.h>

#include "config_calls.hpp"
#include "mv/http/download.hpp"
#include "mv/http/retry.hpp"
#include "mv/selfupdate/install.hpp"

namespace mv::selfupdate {

using detail::log_line;

namespace {

// A failed attempt in the self-update's words.
Error attempt_error(http::download::Failure f, const UpdatePaths& paths, std::uint64_t size) {
    using Kind = http::download::FailureKind;
    // Each kind gets its own message. ContentRange and PartialRead fall through and keep the
    // download layer's own error.
    switch (f.kind) {
        case Kind::ResumeRefused: return Error("the server rejected the resume request");
        case Kind::Request:
            // A request that will not be retried shows only the underlying detail. A retryable one
            // keeps its original error unchanged.
            if (!f.retryable) return Error::format("the server returned {} for the launcher archive", f.error.detail());
            return std::move(f.error);
        case Kind::Body: return Error::format("connection interrupted: {}", f.error.display());
        case Kind::Folder:
        case Kind::Write: return Error::format("zapis {}: {}", paths.partial.string(), f.error.display());
        case Kind::TooLarge: return Error("the archive is larger than the manifest says");
        // The expected size is the manifest's archive size. For example: "connection closed after
        // 4096 of 10000 bytes".
        case Kind::Short: return Error::format("connection closed after {} of {} bytes", f.received, size);
        case Kind::BadDigest: return Error("the downloaded archive does not match the checksum in the manifest");
        case Kind::Commit: return std::move(f.error).context("zapis {}", paths.archive.string());
        case Kind::ContentRange:
        case Kind::PartialRead: break;
    }
    return std::move(f.error);
}

}  // namespace

Status download_launcher_archive(const PendingUpdate& update, const UpdatePaths& paths,
                                 const UpdateProgressFn& progress) {
    const release::ArchiveInfo& archive = update.manifest.archive;
    // Bytes received since the last report. Each attempt resets it, so a retry does not carry over
    // the previous attempt's count.
    std::uint64_t since_report = 0;
    http::download::Spec spec{
        .url = paths.archive_url,
        .partial = paths.partial,
        .target = paths.archive,
        .size = archive.size,
        .digest = http::download::DigestKind::Sha256,
        .digest_hex = archive.sha256,
        .resume = true,
        // A 206 from elsewhere than asked is caught by the digest, which then downloads again at once.
        .check_content_range = false,
        .sync = true,
        // Another attempt follows a first mismatch without a pause; a second one ends the call below.
        .bad_digest_is_final = false,
        .piece_size = kDownloadChunk,
    };
    if (progress) {
        spec.on_progress = [&](const http::download::Progress& p) {
            since_report += p.piece;
            // The call reports once the count reaches kProgressStep, and always on the last byte,
            // so the bar ends exactly at the archive size.
            if (since_report >= kProgressStep || p.received == archive.size) {
                progress({p.received, archive.size, UpdatePhase::Downloading});
                since_report = 0;
            }
        };
        // Once the download has finished, the verifying phase is shown at full progress.
        spec.on_complete = [&] { progress({archive.size, archive.size, UpdatePhase::Verifying}); };
    }

    // The lambda captures this by reference, so the count is shared by every attempt of this call.
    int mismatches = 0;
    const auto attempt = [&]() -> std::expected<void, http::Retryable<Error>> {
        // Each attempt uses a fresh agent with the longer body limit that archives need.
        auto agent = make_update_agent(kArchiveBodySeconds, update.config.ca_file);
        since_report = 0;
        auto result = http::download::run(*agent, spec);
        if (result) return {};
        // The download layer decides whether the failure can be retried, except for BadDigest,
        // which is overridden below.
        http::Retryable<Error> failure{attempt_error(result.error(), paths, archive.size), result.error().retryable};
        if (result.error().kind == http::download::FailureKind::BadDigest) {
            // The first mismatch makes the count 1, which is less than 2, so it is retried with no
            // pause. The second makes it 2, and that failure is final.
            failure.retry = ++mismatches < 2;
            failure.at_once = true;
            if (failure.retry) log_line(update.config, "archive checksum mismatch, downloading again");
        }
        return std::unexpected(std::move(failure));
    };
    const http::RetryPlan plan{.attempts = kDownloadAttempts,
                               .delay = update.config.retry_delay,
                               .sleep = update.config.sleep,
                               .log = [&](std::string_view line) { log_line(update.config, line); }};
    // retry_download runs the attempt up to kDownloadAttempts times, waiting retry_delay between
    // attempts unless at_once is set.
    return http::retry_download(plan, attempt);
}

}  // namespace mv::selfupdate
