// The release archive download: a partial file that survives failures and is continued with ranged
// requests, hashed while the bytes arrive, renamed to the archive only once size and SHA-256 match.

#include <fmt/format.h>

#include "mv/http/download.hpp"
#include "mv/http/retry.hpp"
#include "mv/game/release_install.hpp"
#include "mv/release/release_agent.hpp"

namespace mv::game {

namespace {

namespace fs = std::filesystem;

// Piece size handed to the downloader for network reads, 128 KiB.
constexpr std::size_t kNetworkPiece = 128 * 1024;
// Body timeout handed to the release agent, one hour.
constexpr std::chrono::seconds kArchiveBodyTimeout{3600};

// Converts bytes to MiB with one decimal place: 1572864 bytes gives "1.5".
std::string mib(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

// Everything one attempt needs. manifest, progress and clock are references, so the job must not
// outlive the caller's objects; download_release_archive keeps it on its stack for the whole retry
// loop.
struct DownloadJob {
    const release::Manifest& manifest;
    const ProgressSink& progress;
    const JobClock& clock;
    fs::path partial;
    fs::path archive;
    std::string address;
    fs::path ca_file;
};

// A failed attempt in the installer's words.
Error attempt_error(http::download::Failure f, const DownloadJob& job) {
    using Kind = http::download::FailureKind;
    // Only the message is rebuilt here. The caller reads the retryable flag separately, so
    // rewording never changes whether an attempt is retried.
    switch (f.kind) {
        case Kind::ResumeRefused: return Error("the server rejected the resume request");
        case Kind::Request:
            // A non-retryable request failure names the server's answer and the URL; a retryable
            // one passes its error through unchanged.
            if (!f.retryable) return Error::format("the server returned {} for {}", f.error.detail(), job.address);
            return std::move(f.error);
        case Kind::Body: return Error::format("connection interrupted: {}", f.error.display());
        case Kind::ContentRange: return Error("mismatched Content-Range header");
        case Kind::PartialRead: return std::move(f.error).context("reading the partial download");
        case Kind::Folder:
        case Kind::Write: return std::move(f.error).context("writing {}", job.partial.string());
        case Kind::TooLarge: return Error("the archive is larger than announced in the manifest");
        case Kind::Short:
            return Error::format("connection closed after {} of {} bytes", f.received, job.manifest.archive.size);
        // A digest mismatch carries kChecksumMismatch, so callers can recognise it by its code and
        // not only by its text.
        case Kind::BadDigest: return Error(std::string(kChecksumMismatchText)).with_code(kChecksumMismatch);
        case Kind::Commit: return std::move(f.error).context("writing {}", job.archive.string());
    }
    // Reached only for a kind outside the named enumerators.
    return std::move(f.error);
}

std::expected<void, http::Retryable<Error>> download_attempt(const DownloadJob& job) {
    const std::uint64_t size = job.manifest.archive.size;
    // Each attempt gets its own throttle, built on the job's clock.
    ProgressThrottle throttle(job.clock);
    http::download::Spec spec{
        .url = job.address,
        .partial = job.partial,
        .target = job.archive,
        .size = size,
        .digest = http::download::DigestKind::Sha256,
        .digest_hex = job.manifest.archive.sha256,
        .resume = true,
        .sync = true,
        .piece_size = kNetworkPiece,
    };
    // The progress hook is installed only when there is a sink to report to.
    if (job.progress)
        spec.on_progress = [&](const http::download::Progress& p) {
            // The report at received == size passes with always set, so the final count is never
            // held back by the throttle.
            if (throttle.pass(p.received == size))
                job.progress({fmt::format("Downloading Marvolt {} ({} / {} MB)", job.manifest.version, mib(p.received),
                                          mib(size)),
                              p.received, size, ProgressPhase::Downloading});
        };
    auto agent = release::new_release_agent(kArchiveBodyTimeout, job.ca_file);
    auto done = http::download::run(*agent, spec);
    if (done) return {};
    // The flag is read before the failure is moved into attempt_error, which consumes it.
    const bool retry = done.error().retryable;
    return std::unexpected(http::Retryable<Error>{attempt_error(std::move(done).error(), job), retry});
}

}  // namespace

// The first 16 hex characters of the archive's SHA-256 name both the partial file and the archive,
// so a release with a different hash gets different file names.
std::string archive_hash_prefix(const release::Manifest& manifest) { return manifest.archive.sha256.substr(0, 16); }

Status download_release_archive(const GameJobConfig& config, const release::Manifest& manifest,
                                const ProgressSink& progress, const JobClock& clock) {
    const std::string prefix = archive_hash_prefix(manifest);
    std::string_view base = config.update_base;
    while (base.ends_with('/')) base.remove_suffix(1);
    DownloadJob job{manifest,
                    progress,
                    clock,
                    config.download_folder / (prefix + ".part"),
                    config.download_folder / (prefix + ".tar.zstd"),
                    fmt::format("{}/{}?v={}", base, manifest.archive.name, prefix),
                    config.ca_file};

    // The retry plan for retry_download. Because resume is set in the spec, each new attempt goes
    // on from the partial file and does not start over.
    const http::RetryPlan plan{
        .attempts = kDownloadAttempts, .delay = config.retry_delay, .sleep = config.sleep, .log = config.log};
    return http::retry_download(plan, [&] { return download_attempt(job); });
}

}  // namespace mv::game
