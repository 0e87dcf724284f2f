// The archive download: one partial file per release that survives failures and is continued with
// ranged requests, then checked against the signed digest before it takes the archive's name.


#include <cerrno>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/http.hpp"
#include "mv/release/manifest.hpp"
#include "mv/selfupdate/install.hpp"

namespace mv::selfupdate {

namespace {

namespace fs = std::filesystem;

// How an attempt ended when it did not bring the whole archive.
struct AttemptFailure {
    Error error;
    bool retry = false;
};
using AttemptResult = std::expected<void, AttemptFailure>;

std::unexpected<AttemptFailure> retry(Error e) { return std::unexpected(AttemptFailure{std::move(e), true}); }
std::unexpected<AttemptFailure> stop(Error e) { return std::unexpected(AttemptFailure{std::move(e), false}); }

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::uint64_t partial_size(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return 0;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

class PartialFile {
public:
    ~PartialFile() {
        if (fd_ >= 0) sys::close(fd_);
    }
    // Opens without truncating, cuts it to `length` (which empties it when the server ignored the
    // range) and positions at its end.
    Status open(const fs::path& path, std::uint64_t length) {
        fd_ = sys::open_file(path, sys::kWrite | sys::kCreate);
        if (fd_ < 0) return std::unexpected(os_error(errno));
        if (sys::resize_and_seek_end(fd_, length) != 0) return std::unexpected(os_error(errno));
        return {};
    }
    Status write(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = sys::write(fd_, bytes.data(), bytes.size());
            if (n < 0) return std::unexpected(os_error(errno));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    void sync_and_close() {
        if (fd_ < 0) return;
        (void)sys::sync(fd_);
        sys::close(fd_);
        fd_ = -1;
    }
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

AttemptResult download_attempt(const PendingUpdate& update, const UpdatePaths& paths,
                               const UpdateProgressFn& progress) {
    const release::ArchiveInfo& archive = update.manifest.archive;
    const std::string part_name = paths.partial.string();

    std::uint64_t downloaded = partial_size(paths.partial);
    if (downloaded > archive.size) {
        remove_quietly(paths.partial);
        downloaded = 0;
    }
    if (downloaded == archive.size) return {};

    auto agent = make_update_agent(kArchiveBodySeconds, update.config.ca_file);
    auto request = http::Request::get(paths.archive_url);
    request.header("Accept-Encoding", "identity");
    // Byte offsets must stay file offsets: no content coding of the body.
    request.settings.decode_content = false;
    // The size is checked against the manifest below, where an oversized body can end the whole call.
    request.body_limit = std::numeric_limits<std::size_t>::max();
    if (downloaded > 0) request.header("Range", fmt::format("bytes={}-", downloaded));

    PartialFile file;
    std::optional<Error> fatal;  // a failure that ends the whole call, not just this attempt
    std::uint64_t since_report = 0;

    http::StreamHandler handler;
    handler.on_head = [&](const http::Response& head) -> Status {
        if (!head.ok()) {
            // Redirects are not followed; a 3xx page must not end up in the archive.
            return fail("HTTP {}", head.status);
        }
        if (downloaded > 0 && head.status != 206) downloaded = 0;
        if (auto opened = file.open(paths.partial, downloaded); !opened) {
            fatal = Error::format("zapis {}: {}", part_name, opened.error().display());
            return std::unexpected(*fatal);
        }
        return {};
    };
    handler.on_data = [&](std::string_view piece) -> Status {
        while (!piece.empty()) {
            const std::string_view chunk = piece.substr(0, kDownloadChunk);
            piece.remove_prefix(chunk.size());
            downloaded += chunk.size();
            if (downloaded > archive.size) {
                file.sync_and_close();
                remove_quietly(paths.partial);
                fatal = Error("the archive is larger than the manifest says");
                return std::unexpected(*fatal);
            }
            if (auto written = file.write(chunk); !written) {
                fatal = Error::format("zapis {}: {}", part_name, written.error().display());
                return std::unexpected(*fatal);
            }
            since_report += chunk.size();
            if (since_report >= kProgressStep || downloaded == archive.size) {
                if (progress) progress({downloaded, archive.size, UpdatePhase::Downloading});
                since_report = 0;
            }
        }
        return {};
    };

    auto response = agent->send_streamed(request, handler);
    if (fatal) return stop(std::move(*fatal));
    if (!response) {
        const Error& e = response.error();
        const int code = e.code();
        if (code == 416) {
            remove_quietly(paths.partial);
            return retry(Error("the server rejected the resume request"));
        }
        if (code == 403 || code == 404 || code == 410)
            return stop(Error::format("the server returned {} for the launcher archive", code));
        if (code == http::kBodyFailed) return retry(Error::format("connection interrupted: {}", e.display()));
        return retry(e);
    }
    file.sync_and_close();
    if (downloaded != archive.size)
        return retry(Error::format("connection closed after {} of {} bytes", downloaded, archive.size));
    return {};
}

void pause(const UpdaterConfig& config, std::chrono::milliseconds delay) {
    if (config.sleep) config.sleep(delay);
    else std::this_thread::sleep_for(delay);
}

void log_line(const UpdaterConfig& config, std::string_view text) {
    if (config.log) config.log(text);
}

}  // namespace

Status download_launcher_archive(const PendingUpdate& update, const UpdatePaths& paths,
                                 const UpdateProgressFn& progress) {
    const release::ArchiveInfo& archive = update.manifest.archive;
    int mismatches = 0;
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        auto result = download_attempt(update, paths, progress);
        if (result) {
            if (progress) progress({archive.size, archive.size, UpdatePhase::Verifying});
            const std::string digest = TRY(release::sha256_file(paths.partial));
            if (digest == archive.sha256) {
                std::error_code ec;
                fs::rename(paths.partial, paths.archive, ec);
                if (ec) return std::unexpected(os_error(ec).context("zapis {}", paths.archive.string()));
                return {};
            }
            remove_quietly(paths.partial);
            if (++mismatches == 2) return fail("the downloaded archive does not match the checksum in the manifest");
            log_line(update.config, "archive checksum mismatch, downloading again");
            continue;
        }
        AttemptFailure failure = std::move(result).error();
        if (!failure.retry) return std::unexpected(std::move(failure.error));
        if (attempt == kDownloadAttempts)
            return std::unexpected(std::move(failure.error).context("download failed after {} attempts", attempt));
        log_line(update.config,
                 fmt::format("download: attempt {} failed ({}), retrying", attempt, failure.error.display()));
        pause(update.config, update.config.retry_delay * attempt);
    }
    return fail("downloading the launcher archive failed");
}

}  // namespace mv::selfupdate
