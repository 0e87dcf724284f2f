#include "mv/http/download.hpp"

#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"

namespace mv::http::download {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHashPiece = 256 * 1024;

Digest::Kind digest_kind(DigestKind kind) {
    return kind == DigestKind::Sha1 ? Digest::Kind::Sha1 : Digest::Kind::Sha256;
}

bool status_is_final(FinalStatuses rule, int status) {
    switch (rule) {
        case FinalStatuses::ClientErrors: return status >= 400 && status <= 499 && status != 408 && status != 429;
        case FinalStatuses::Gone: return status == 403 || status == 404 || status == 410;
    }
    return true;
}

std::unexpected<Failure> failure(FailureKind kind, Error error, bool retryable, std::uint64_t received = 0) {
    return std::unexpected(Failure{kind, std::move(error), retryable, received, {}});
}

// The partial file of a resumed download: only a regular file with a single name is written after its end,
// so that neither a link nor a hard link planted at the name (known in advance from the published digest)
// ever carries the download into another file.
Result<File> open_resumed(const fs::path& path) {
    File file = TRY(open_in_place(path, Access::Write));
    if (TRY(file.link_count()) != 1) return fail("the partial file {} has more than one name", path.string());
    return file;
}

class PartialFile {
public:
    // From the start, whatever stands at the name is replaced; a resumed file is cut to `length` and
    // written after its end.
    Status open(const fs::path& path, std::uint64_t length) {
        file_ = File();
        file_ = TRY(length == 0 ? create_fresh(path) : open_resumed(path));
        return file_.resize(length);
    }
    bool is_open() const { return static_cast<bool>(file_); }
    Status write(std::string_view bytes) { return file_.write_all(bytes); }
    Status close(bool sync) {
        if (!file_) return {};
        if (sync) (void)file_.sync();
        return file_.close();
    }

private:
    File file_;
};

Status hash_existing(File& file, Digest& digest) {
    std::string buffer(kHashPiece, '\0');
    for (;;) {
        const std::size_t n = TRY(file.read_some(buffer.data(), buffer.size()));
        if (n == 0) return {};
        digest.update(std::string_view(buffer.data(), n));
    }
}

// The size of what an earlier attempt left at the partial file's name, when it may be resumed: a regular
// file with a single name, no longer than the download. Anything else there is removed without following
// it, and the download starts afresh.
std::optional<std::uint64_t> resumable_size(const fs::path& path, std::uint64_t limit, std::optional<File>& opened) {
    auto file = open_for_reading(path, Links::Refuse);
    sys::FileInfo info;
    if (file && sys::file_info(file->fd(), info) == 0 && info.links == 1 && info.size <= limit) {
        opened = std::move(*file);
        return info.size;
    }
    file = File();
    (void)remove_leftover(path);
    return std::nullopt;
}

bool printable_ascii(std::string_view s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// "bytes <o>-...": the answer continues exactly where the partial file ends.
bool content_range_starts_at(std::optional<std::string_view> header, std::uint64_t offset) {
    if (!header || !printable_ascii(*header) || !header->starts_with("bytes ")) return false;
    std::string_view rest = header->substr(6);
    rest = rest.substr(0, rest.find('-'));
    if (rest.empty()) return false;
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value == offset;
}

bool holds_expected(const Spec& spec, const fs::path& path) {
    if (plain_file_size(path) != spec.size) return false;
    auto digest = spec.digest == DigestKind::Sha1 ? sha1_file(path) : sha256_file(path);
    return digest && *digest == spec.digest_hex;
}

// The partial file holds `size` bytes whose digest is in `digest`: compare and rename.
Outcome finish(const Spec& spec, Digest& digest) {
    if (spec.on_complete) spec.on_complete();
    std::string actual = hex_encode(digest.finish());
    if (actual != spec.digest_hex) {
        remove_quietly(spec.partial);
        auto out = failure(FailureKind::BadDigest, Error("wrong digest"), !spec.bad_digest_is_final, spec.size);
        out.error().actual_digest = std::move(actual);
        return out;
    }
    std::function<bool(const fs::path&)> accept;
    if (spec.accept_existing_target)
        accept = [&spec](const fs::path& existing) { return holds_expected(spec, existing); };
    if (auto committed = commit_partial(spec.partial, spec.target, accept); !committed)
        return failure(FailureKind::Commit, std::move(committed).error(), false, spec.size);
    return {};
}

// Creates the partial file's folder and, when resuming, hashes what an earlier attempt left there:
// answers where the download continues.
std::expected<std::uint64_t, Failure> resume_point(const Spec& spec, Digest& digest) {
    if (spec.partial.has_parent_path()) {
        if (auto made = create_dirs(spec.partial.parent_path()); !made)
            return failure(FailureKind::Folder, std::move(made).error(), false);
    }
    if (!spec.resume) return 0;
    std::optional<File> partial;
    const auto existing = resumable_size(spec.partial, spec.size, partial);
    if (!existing) return 0;
    if (*existing > 0)
        if (auto hashed = hash_existing(*partial, digest); !hashed)
            return failure(FailureKind::PartialRead, std::move(hashed).error(), true);
    return *existing;
}

http::Request file_request(const Spec& spec, std::uint64_t offset) {
    auto request = http::Request::get(spec.url);
    // The size is enforced while the body arrives, where the excess is told apart from the client's own
    // limit.
    request.body_limit = std::numeric_limits<std::size_t>::max();
    if (spec.resume) {
        request.header("Accept-Encoding", "identity");
        request.settings.decode_content = false;
        if (offset > 0) request.header("Range", fmt::format("bytes={}-", offset));
    }
    return request;
}

// One attempt's body on its way into the partial file: the answer's head decides where writing starts,
// every piece is checked against the size, written and hashed, and the end says how the attempt went.
class Receiver {
public:
    Receiver(const Spec& spec, Digest& digest, std::uint64_t offset)
        : spec_(spec), digest_(digest), offset_(offset), received_(offset) {}

    http::StreamHandler handler() {
        http::StreamHandler h;
        h.on_head = [this](const http::Response& head) { return on_head(head); };
        h.on_data = [this](std::string_view body) { return on_data(body); };
        return h;
    }

    Outcome conclude(Result<http::Response> response) {
        if (stopped_) return std::unexpected(std::move(*stopped_));
        if (!response) return request_failure(std::move(response).error());
        // An empty body sends no data, but the head opened the file; this covers a head that never came.
        if (!file_.is_open())
            if (auto opened = file_.open(spec_.partial, offset_); !opened)
                return failure(FailureKind::Write, std::move(opened).error(), false);
        if (auto closed = file_.close(spec_.sync); !closed)
            return failure(FailureKind::Write, std::move(closed).error(), false);
        if (received_ < spec_.size)
            return failure(FailureKind::Short, Error::format("{} of {} bytes", received_, spec_.size), true, received_);
        return finish(spec_, digest_);
    }

private:
    // Our own reason to end the transfer, with its verdict; the client then fails with "stopped".
    Status stop(FailureKind kind, Error error, bool retryable) {
        stopped_ = Failure{kind, std::move(error), retryable, received_, {}};
        return fail("stopped");
    }

    Status on_head(const http::Response& head) {
        if (!head.ok()) {
            // An answer that is not the file (a redirect left unfollowed) must not end up in it.
            return stop(FailureKind::Request,
                        http::failure_error(http::Failure::Status, fmt::format("HTTP {}", head.status))
                            .with_detail(head.status),
                        !status_is_final(spec_.final_statuses, head.status));
        }
        if (head.status == 206 && spec_.resume && spec_.check_content_range) {
            if (!content_range_starts_at(head.header("content-range"), offset_)) {
                remove_quietly(spec_.partial);
                return stop(FailureKind::ContentRange, Error("mismatched Content-Range header"), true);
            }
        } else if (head.status != 206 && offset_ > 0) {
            // The server ignored the range and sends everything: start over within this attempt.
            offset_ = 0;
            received_ = 0;
            digest_ = Digest(digest_kind(spec_.digest));
        }
        if (auto opened = file_.open(spec_.partial, offset_); !opened)
            return stop(FailureKind::Write, std::move(opened).error(), false);
        return {};
    }

    Status on_data(std::string_view body) {
        while (!body.empty()) {
            const std::string_view piece = body.substr(0, spec_.piece_size);
            body.remove_prefix(piece.size());
            if (piece.size() > spec_.size - received_) {
                (void)file_.close(false);
                remove_quietly(spec_.partial);
                return stop(FailureKind::TooLarge, Error::format("more than {} bytes", spec_.size),
                            !spec_.oversize_is_final);
            }
            if (auto written = file_.write(piece); !written)
                return stop(FailureKind::Write, std::move(written).error(), false);
            digest_.update(piece);
            received_ += piece.size();
            if (spec_.on_progress) spec_.on_progress({piece.size(), received_});
        }
        return {};
    }

    Outcome request_failure(Error e) const {
        const int code = http::status_of(e);
        if (code == 416 && spec_.resume) {
            remove_quietly(spec_.partial);
            return failure(FailureKind::ResumeRefused, std::move(e), true);
        }
        if (http::failure_of(e) == http::Failure::Body)
            return failure(FailureKind::Body, std::move(e), true, received_);
        const bool final = http::is_status_error(e) && status_is_final(spec_.final_statuses, code);
        return failure(FailureKind::Request, std::move(e), !final, received_);
    }

    const Spec& spec_;
    Digest& digest_;
    PartialFile file_;
    std::optional<Failure> stopped_;
    std::uint64_t offset_;
    std::uint64_t received_;
};

Outcome attempt(const http::Agent& agent, const Spec& spec) {
    Digest digest(digest_kind(spec.digest));
    const auto offset = resume_point(spec, digest);
    if (!offset) return std::unexpected(offset.error());
    if (spec.resume && *offset == spec.size) return finish(spec, digest);
    Receiver receiver(spec, digest, *offset);
    return receiver.conclude(agent.send_streamed(file_request(spec, *offset), receiver.handler()));
}

}  // namespace

Outcome run(const http::Agent& agent, const Spec& spec) {
    auto out = attempt(agent, spec);
    if (!out && !spec.resume) remove_quietly(spec.partial);
    return out;
}

Status commit_partial(const fs::path& part, const fs::path& target,
                      const std::function<bool(const fs::path&)>& accept_existing, const RenameFn& rename) {
    std::error_code ec;
    if (rename) rename(part, target, ec);
    else fs::rename(part, target, ec);
    if (!ec) return {};
    // Another launcher process may have stored the same file a moment earlier and still hold it open.
    std::error_code st;
    const bool regular = fs::symlink_status(target, st).type() == fs::file_type::regular;
    if (regular && accept_existing && accept_existing(target)) {
        remove_quietly(part);
        return {};
    }
    return std::unexpected(os_error(ec));
}

}  // namespace mv::http::download
