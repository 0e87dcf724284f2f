#include "mv/friends/identity.hpp"

#include <system_error>

#include "code_error.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"

namespace mv::friends {

using detail::code_error;

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the file may hold the secret: this user's alone, under this one name, and readable by nobody
// else. Someone else's file stays theirs to read whatever is written into it, and they may hold it locked
// for ever; a second name is a way in from elsewhere. Both are refused before the lock is waited for. A
// file left readable by others, with data in it or not, is narrowed before it is read or written.
bool secret_holder(File& file) {
    const auto mine = file.is_mine();
    const auto names = file.link_count();
    if (!mine || !*mine || !names || *names != 1) return false;
    return file.set_mode(0600).has_value();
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
    if (!create_dirs(folder)) return std::unexpected(code_error(kSocialStorage));

    // Only this user may read the secret; the file is created once and never truncated. A link planted at
    // the name would carry the secret out of the folder, a named pipe would hold the call for ever.
    auto file = open_in_place(folder / kIdentityFileName, Access::ReadWrite, 0600);
    if (!file || !secret_holder(*file)) return std::unexpected(code_error(kSocialStorage));
    if (!file->lock()) return std::unexpected(code_error(kSocialStorage));

    const auto bytes = file->read_up_to(kIdentityReadLimit);
    if (!bytes) return std::unexpected(code_error(kSocialStorage));
    if (!bytes->empty()) return parse_identity(*bytes);

    std::string secret = hex_encode(random_bytes(32));
    const std::string document = to_compact_json(Json{{"secret", secret}});
    if (!file->write_all(document) || !file->sync()) return std::unexpected(code_error(kSocialStorage));
    return secret;
}

}  // namespace mv::friends
