#include "mv/friends/identity.hpp"

#include <system_error>

#include "code_error.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"

namespace mv::friends {

using detail::code_error;

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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
    if (!file || !file->lock()) return std::unexpected(code_error(kSocialStorage));

    const auto bytes = file->read_up_to(kIdentityReadLimit);
    if (!bytes) return std::unexpected(code_error(kSocialStorage));
    if (!bytes->empty()) return parse_identity(*bytes);

    // An empty file made by someone else is narrowed to this user before the secret goes in.
    (void)file->set_mode(0600);
    std::string secret = hex_encode(random_bytes(32));
    const std::string document = to_compact_json(Json{{"secret", secret}});
    if (!file->write_all(document) || !file->sync()) return std::unexpected(code_error(kSocialStorage));
    return secret;
}

}  // namespace mv::friends
