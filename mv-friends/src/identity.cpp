#include "mv/friends/identity.hpp"

#include <cerrno>
#include <system_error>

#include "code_error.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/sys_io.hpp"

namespace mv::friends {

using detail::code_error;

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Closes the descriptor on every path; closing also releases the lock.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) sys::close(fd);
    }
};

// Reads from the current position (the start of a file just opened) until end of file or `limit` bytes.
bool read_prefix(int fd, std::size_t limit, std::string& out) {
    out.assign(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const auto n = sys::read(fd, out.data() + got, limit - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

// Writes at the current position: the start of the file that read_prefix found empty.
bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = sys::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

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
    FileHandle file{sys::open_file(folder / kIdentityFileName, sys::kRead | sys::kWrite | sys::kCreate, 0600)};
    if (file.fd < 0) return std::unexpected(code_error(kSocialStorage));
    if (sys::lock_exclusive(file.fd) != 0) return std::unexpected(code_error(kSocialStorage));

    std::string bytes;
    if (!read_prefix(file.fd, kIdentityReadLimit, bytes)) return std::unexpected(code_error(kSocialStorage));
    if (!bytes.empty()) return parse_identity(bytes);

    // An empty file made by someone else is narrowed to this user before the secret goes in.
    (void)sys::set_mode(file.fd, 0600);
    std::string secret = hex_encode(random_bytes(32));
    const std::string document = to_compact_json(Json{{"secret", secret}});
    if (!write_all(file.fd, document) || sys::sync(file.fd) != 0) return std::unexpected(code_error(kSocialStorage));
    return secret;
}

}  // namespace mv::friends
