// The release archive download: a partial file that survives failures and is continued with ranged
// requests, hashed while the bytes arrive, renamed to the archive only once size and SHA-256 match.

#include <cerrno>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/http.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/launcher/install/release_install.hpp"
#include "mv/release/byte_reader.hpp"
#include "mv/release/release_agent.hpp"

namespace mv::launcher::install {

namespace {

namespace fs = std::filesystem;

// Incoming data is cut into pieces of at most 128 KiB, and each piece is size-checked, written and
// hashed in turn.
constexpr std::size_t kNetworkPiece = 128 * 1024;
// Size of the read buffer used when re-hashing an existing partial file.
constexpr std::size_t kHashPiece = 256 * 1024;
// Allows up to one hour for the archive body.
constexpr std::chrono::seconds kArchiveBodyTimeout{3600};

// Carries an attempt's error together with whether download_release_archive may try again.
struct AttemptFailure {
    Error error;
    bool retry = false;
};
using AttemptResult = std::expected<void, AttemptFailure>;

std::unexpected<AttemptFailure> retry(Error e) { return std::unexpected(AttemptFailure{std::move(e), true}); }
std::unexpected<AttemptFailure> fatal(Error e) { return std::unexpected(AttemptFailure{std::move(e), false}); }

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Size of a regular file at `path`; none when nothing (or something else) is there.
std::optional<std::uint64_t> plain_file_size(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    // A status error or a non-regular entry counts as no partial file, so the attempt starts from
    // offset zero.
    if (ec || !fs::is_regular_file(st)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// Feeds the whole existing partial file into the digest, so that hashing can continue with the new
// bytes as they arrive.
Status hash_existing(const fs::path& path, Digest& digest) {
    release::UniqueFd fd(sys::open_file(path, sys::kRead));
    if (!fd) return std::unexpected(os_error(errno));
    std::string buffer(kHashPiece, '\0');
    for (;;) {
        const auto n = sys::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(os_error(errno));
        // End of file ends the loop successfully.
        if (n == 0) return {};
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

class PartialFile {
public:
    // Opens without truncating, cuts to `length` and positions at the end.
    Status open(const fs::path& path, std::uint64_t length) {
        fd_ = release::UniqueFd(sys::open_file(path, sys::kWrite | sys::kCreate, 0644));
        if (!fd_) return std::unexpected(os_error(errno));
        // Truncating to the given length drops any bytes past the accepted offset. For example,
        // when the server ignores the range, the file is cut to 0.
        if (sys::resize_and_seek_end(fd_.get(), length) != 0) return std::unexpected(os_error(errno));
        return {};
    }
    Status write(std::string_view bytes) {
        // Loops because a single write may accept only part of the bytes.
        while (!bytes.empty()) {
            const auto n = sys::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0) return std::unexpected(os_error(errno));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    void flush_and_close() {
        if (!fd_) return;
        (void)sys::sync(fd_.get());
        fd_.reset();
    }

private:
    release::UniqueFd fd_;
};

bool printable_ascii(std::string_view s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// "bytes <o>-...": the answer continues exactly where the partial file ends.
bool content_range_starts_at(std::optional<std::string_view> header, std::uint64_t offset) {
    // The header must be printable ASCII and begin with "bytes ".
    if (!header || !printable_ascii(*header) || !header->starts_with("bytes ")) return false;
    std::string_view rest = header->substr(6);
    // Keeps only the first number. For example, "bytes 1000-4999/5000" gives "1000".
    rest = rest.substr(0, rest.find('-'));
    if (rest.empty()) return false;
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        // Stops before multiplying when the next digit could overflow 64 bits.
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value == offset;
}

// For example, 3145728 bytes gives "3.0".
std::string mib(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

// Inputs shared by every attempt. The references point at the caller's objects, which outlive the
// retry loop.
struct DownloadJob {
    const release::GameJobConfig& config;
    const release::Manifest& manifest;
    const release::ProgressSink& progress;
    const JobClock& clock;
    fs::path partial;
    std::string address;
};

AttemptResult check_complete(const DownloadJob& job, Digest& digest) {
    // A mismatch deletes the partial file and is fatal, so this run does not retry, and a later
    // run starts fresh.
    if (hex_encode(digest.finish()) == job.manifest.archive.sha256) return {};
    remove_quietly(job.partial);
    return fatal(Error(std::string(kChecksumMismatchText)).with_code(kChecksumMismatch));
}

AttemptResult download_attempt(const DownloadJob& job) {
    const std::uint64_t size = job.manifest.archive.size;
    const std::string partial_text = job.partial.string();
    Digest digest(Digest::Kind::Sha256);
    std::uint64_t offset = 0;
    if (auto existing = plain_file_size(job.partial)) {
        // A partial file larger than the archive is deleted, and the download restarts from zero.
        if (*existing > size) {
            remove_quietly(job.partial);
        } else if (*existing > 0) {
            if (auto hashed = hash_existing(job.partial, digest); !hashed)
                return retry(std::move(hashed).error().context("reading the partial download"));
            offset = *existing;
        }
    }
    // A partial file already at full size skips the request and only gets the hash check; a
    // zero-size archive ends here too.
    if (offset == size) return check_complete(job, digest);

    auto agent = release::new_release_agent(kArchiveBodyTimeout);
    auto request = http::Request::get(job.address);
    // Identity encoding and disabled decoding keep the bytes exactly as the manifest hash expects
    // them.
    request.header("Accept-Encoding", "identity");
    request.settings.decode_content = false;
    // The manifest's size is enforced below, where the excess ends the whole installation.
    request.body_limit = std::numeric_limits<std::size_t>::max();
    // For example, 1000 bytes already present give "Range: bytes=1000-".
    if (offset > 0) request.header("Range", fmt::format("bytes={}-", offset));

    PartialFile file;
    // Set by the handlers when they abort, and it takes precedence over the send's own error.
    std::optional<AttemptFailure> stopped;
    std::uint64_t received = offset;
    ProgressThrottle throttle(job.clock);
    const std::string version = job.manifest.version;

    http::StreamHandler handler;
    handler.on_head = [&](const http::Response& head) -> Status {
        if (!head.ok()) {
            // A redirect is not followed, and its page must not end up in the archive.
            stopped = AttemptFailure{Error::format("HTTP status {}", head.status), true};
            return fail("stopped");
        }
        // A 206 answer must start exactly at the offset. Otherwise the partial file is deleted and
        // the attempt is retried.
        if (head.status == 206) {
            if (!content_range_starts_at(head.header("content-range"), offset)) {
                remove_quietly(job.partial);
                stopped = AttemptFailure{Error("mismatched Content-Range header"), true};
                return fail("mismatched Content-Range header");
            }
        } else if (offset > 0) {
            // The server ignored the range and sends everything: start over within this attempt.
            offset = 0;
            // The byte count and the digest restart too, and file.open below truncates the file to
            // zero.
            received = 0;
            digest = Digest(Digest::Kind::Sha256);
        }
        // The file is opened only after the status checks, so a rejected answer never touches it.
        if (auto opened = file.open(job.partial, offset); !opened) {
            stopped = AttemptFailure{std::move(opened).error().context("writing {}", partial_text), false};
            return fail("stopped");
        }
        return {};
    };
    handler.on_data = [&](std::string_view piece) -> Status {
        while (!piece.empty()) {
            const std::string_view chunk = piece.substr(0, kNetworkPiece);
            piece.remove_prefix(chunk.size());
            // Any bytes beyond the manifest size delete the partial file and end the installation,
            // not just this attempt.
            if (received + chunk.size() > size) {
                file.flush_and_close();
                remove_quietly(job.partial);
                stopped = AttemptFailure{Error("the archive is larger than announced in the manifest"), false};
                return fail("stopped");
            }
            if (auto written = file.write(chunk); !written) {
                stopped = AttemptFailure{std::move(written).error().context("writing {}", partial_text), false};
                return fail("stopped");
            }
            digest.update(chunk);
            received += chunk.size();
            // The throttle is told whether this piece completes the archive.
            if (job.progress && throttle.pass(received == size))
                job.progress({fmt::format("Downloading Marvolt {} ({} / {} MB)", version, mib(received), mib(size)),
                              received, size, release::ProgressPhase::Downloading});
        }
        return {};
    };

    auto response = agent->send_streamed(request, handler);
    if (stopped) return std::unexpected(std::move(*stopped));
    if (!response) {
        const Error& e = response.error();
        const int code = e.code();
        // A 416 means the range was refused. The partial file is deleted, so the next attempt
        // starts at zero.
        if (code == 416) {
            remove_quietly(job.partial);
            return retry(Error("the server rejected the resume request"));
        }
        // Forbidden, missing and gone answers are not retried.
        if (code == 403 || code == 404 || code == 410)
            return fatal(Error::format("the server returned {} for {}", code, job.address));
        if (code == http::kBodyFailed) return retry(Error::format("connection interrupted: {}", e.display()));
        return retry(e);
    }
    file.flush_and_close();
    // A short body keeps the partial file, and the next attempt resumes from where this one
    // stopped.
    if (received < size) return retry(Error::format("connection closed after {} of {} bytes", received, size));
    return check_complete(job, digest);
}

}  // namespace

// The first 16 hex characters name both the partial file and the archive, and they version the
// URL.
std::string archive_hash_prefix(const release::Manifest& manifest) { return manifest.archive.sha256.substr(0, 16); }

Status download_release_archive(const release::GameJobConfig& config, const release::Manifest& manifest,
                                const release::ProgressSink& progress, const JobClock& clock) {
    const std::string prefix = archive_hash_prefix(manifest);
    std::string_view base = config.update_base;
    while (base.ends_with('/')) base.remove_suffix(1);
    DownloadJob job{config, manifest, progress, clock, config.download_folder / (prefix + ".part"),
                    fmt::format("{}/{}?v={}", base, manifest.archive.name, prefix)};
    const fs::path archive = config.download_folder / (prefix + ".tar.zstd");

    // Attempts are numbered from 1. Only retryable failures loop, up to kDownloadAttempts in
    // total.
    for (int attempt = 1;; ++attempt) {
        auto result = download_attempt(job);
        if (result) break;
        AttemptFailure failure = std::move(result).error();
        if (!failure.retry) return std::unexpected(std::move(failure.error));
        if (attempt == kDownloadAttempts)
            return std::unexpected(std::move(failure.error).context("download failed after {} attempts", attempt));
        if (config.log) config.log(fmt::format("download: attempt {} failed ({}), retrying", attempt, failure.error));
        // The delay grows linearly; for example, the wait after attempt 2 is twice the configured
        // delay.
        std::this_thread::sleep_for(config.retry_delay * attempt);
    }
    std::error_code ec;
    // Only a download that passed both the size and hash checks reaches the rename.
    fs::rename(job.partial, archive, ec);
    if (ec) return std::unexpected(os_error(ec).context("writing {}", archive.string()));
    return {};
}

}  // namespace mv::launcher::install
