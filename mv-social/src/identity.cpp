/*
 * Loads the secret that identifies this user from a file in `folder`, creating it the first time.
 * The file holds compact JSON of one string, `secret`, that must be 64 hex digits. Opening without
 * truncation and taking an exclusive `flock` lets concurrent callers agree: whoever locks first
 * writes a fresh secret into the empty file, and later callers read that one. A file that cannot
 * be created, locked, read or written gives `kSocialStorage`; content that does not parse gives
 * `kSocialIdentityInvalid`.
 */
#include "mv/social/identity.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "mv/common/crypto.hpp"

namespace mv::social {

namespace {

Error code_error(std::string_view code) { return Error(std::string(code)); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Closes the descriptor on every path; closing also releases the lock.
struct FileHandle {
    // -1 means no descriptor is owned, so the destructor closes nothing.
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// Blocks until the lock is granted, starting again when a signal interrupts the wait.
bool lock_exclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Reads from the start until end of file or `limit` bytes.
bool read_prefix(int fd, std::size_t limit, std::string& out) {
    // The buffer is sized to the limit first and shrunk to the bytes read: a 70-byte file read
    // with a larger limit ends as 70 bytes. `pread` at offset `got` does not depend on the
    // descriptor's position.
    out.assign(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::pread(fd, out.data() + got, limit - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

// Writes from offset 0 and loops over short writes. The file is not truncated, so this is only
// used while the file is empty.
bool write_all_at_start(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Valid input is a JSON object whose `secret` is a string of exactly 64 hex digits in either case.
// A non-object, a missing or non-string key, another length or any other character all give
// `kSocialIdentityInvalid`.
Result<std::string> parse_identity(std::string_view bytes) {
    auto doc = parse_json(bytes);
    if (!doc || !doc->is_object()) return std::unexpected(code_error(kSocialIdentityInvalid));
    const auto it = doc->find("secret");
    if (it == doc->end() || !it->is_string()) return std::unexpected(code_error(kSocialIdentityInvalid));
    std::string secret = it->get<std::string>();
    if (secret.size() != 64) return std::unexpected(code_error(kSocialIdentityInvalid));
    for (char c : secret)
        if (!is_hex_digit(c)) return std::unexpected(code_error(kSocialIdentityInvalid));
    return secret;
}

Result<std::string> load_or_create_identity(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(code_error(kSocialStorage));

    // Only this user may read the secret; the file is created once and never truncated.
    FileHandle file{::open((folder / kIdentityFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (file.fd < 0) return std::unexpected(code_error(kSocialStorage));
    if (!lock_exclusive(file.fd)) return std::unexpected(code_error(kSocialStorage));

    std::string bytes;
    if (!read_prefix(file.fd, kIdentityReadLimit, bytes)) return std::unexpected(code_error(kSocialStorage));
    // A non-empty file is never rewritten: invalid content gives an error, not a new secret.
    if (!bytes.empty()) return parse_identity(bytes);

    // An empty file made by someone else is narrowed to this user before the secret goes in.
    (void)::fchmod(file.fd, 0600);
    // 32 random bytes give 64 hex digits, the form that `parse_identity` accepts on the next load.
    std::string secret = hex_encode(random_bytes(32));
    const std::string document = to_compact_json(Json{{"secret", secret}});
    // The data is flushed to disk before the secret is returned, and the lock is held until `file`
    // closes on return.
    if (!write_all_at_start(file.fd, document) || ::fsync(file.fd) != 0)
        return std::unexpected(code_error(kSocialStorage));
    return secret;
}

}  // namespace mv::social
