#include "mv/auth/account_file.hpp"

#include <cerrno>
#include <mutex>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/json.hpp"
#include "mv/common/utf8.hpp"

namespace mv::auth {

namespace {

constexpr std::uint64_t kAuthFileLimit = 1u << 20;
constexpr unsigned kPrivateMode = 0600;

// All saves of this process share one temporary name, so they take turns.
std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

// "auth.json" -> "auth.4711.tmp" in the same folder.
fs::path temporary_path(const fs::path& target) {
    fs::path tmp = target;
    tmp.replace_extension(fmt::format("{}.tmp", sys::process_id()));
    return tmp;
}

// Creates the temporary file for the user alone, whatever a leftover of an earlier failed save allowed.
Status write_private_file(const fs::path& path, std::string_view bytes) {
    int fd = sys::open_file(path, sys::kWrite | sys::kCreate | sys::kTruncate | sys::kNoFollow, kPrivateMode);
    if (fd < 0) return std::unexpected(os_error(errno));
    auto fail_with = [&](int err) {
        sys::close(fd);
        return std::unexpected(os_error(err));
    };
    if (sys::set_mode(fd, kPrivateMode) != 0) return fail_with(errno);
    while (!bytes.empty()) {
        const auto n = sys::write(fd, bytes.data(), bytes.size());
        if (n < 0) return fail_with(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (sys::sync(fd) != 0) return fail_with(errno);
    if (sys::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Status save_locked(const fs::path& path, const StoredAccount& account, platform::DataProtector& protector) {
    if (path.has_parent_path()) TRY(create_dirs(path.parent_path()));
    const std::string token = TRY(protect_value(account.refresh_token, protector));
    Json json = Json::object();
    json["client_id"] = account.client_id;
    json["refresh_token"] = token;
    json["name"] = account.name;
    json["uuid"] = account.uuid;
    const fs::path tmp = temporary_path(path);
    TRY(write_private_file(tmp, to_compact_json(json)));
    if (sys::rename_replace(tmp, path) != 0) return std::unexpected(os_error(errno));
    return {};
}

}  // namespace

fs::path auth_file_path(const fs::path& folder) { return folder / kAuthFileName; }

Result<std::string> dpapi_transform(std::string_view bytes, ProtectDirection direction,
                                    platform::DataProtector& protector) {
    if (bytes.size() > 0xFFFFFFFFull) return fail("Credential too large");
    auto out = direction == ProtectDirection::Protect ? protector.protect(as_bytes(bytes))
                                                      : protector.unprotect(as_bytes(bytes));
    if (!out) return std::unexpected(std::move(out).error());
    return std::string(out->begin(), out->end());
}

Result<std::string> protect_value(std::string_view text, platform::DataProtector& protector) {
    const std::string protected_bytes = TRY(dpapi_transform(text, ProtectDirection::Protect, protector));
    return fmt::format("{}{}", kProtectedPrefix, hex_encode(protected_bytes));
}

Result<std::string> unprotect_value(std::string_view stored, platform::DataProtector& protector) {
    if (!stored.starts_with(kProtectedPrefix)) return std::string(stored);
    const std::string_view hex = stored.substr(kProtectedPrefix.size());
    if (stored.size() % 2 != 0) return fail("Invalid protected credential");
    for (char c : hex)
        if (static_cast<unsigned char>(c) >= 0x80) return fail("Invalid protected credential");
    auto bytes = hex_decode(hex);
    if (!bytes) return fail("invalid digit found in string");
    std::string clear = TRY(dpapi_transform(*bytes, ProtectDirection::Unprotect, protector));
    if (auto bad = utf8::first_invalid(clear)) return fail("invalid utf-8 sequence from index {}", *bad);
    return clear;
}

std::optional<StoredAccount> load_auth_file(const fs::path& path, platform::DataProtector& protector) {
    auto text = read_file(path, kAuthFileLimit);
    if (!text || !utf8::is_valid(*text)) return std::nullopt;
    // A key given twice is no fault of its own here: the later value counts, as in any JSON reader.
    auto json = parse_json(*text, {.refuse_duplicates = false});
    if (!json || !json->is_object()) return std::nullopt;
    StoredAccount account;
    std::string stored_token;
    for (auto [key, field] : {std::pair{"client_id", &account.client_id}, std::pair{"refresh_token", &stored_token},
                              std::pair{"name", &account.name}, std::pair{"uuid", &account.uuid}}) {
        auto it = json->find(key);
        if (it == json->end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    auto token = unprotect_value(stored_token, protector);
    if (!token) return std::nullopt;
    account.refresh_token = std::move(*token);
    // A token found in clear text does not stay on disk that way; a failed re-save keeps the old file.
    if (!stored_token.starts_with(kProtectedPrefix)) (void)save_auth_file(path, account, protector);
    return account;
}

Status save_auth_file(const fs::path& path, const StoredAccount& account, platform::DataProtector& protector) {
    std::lock_guard lock(save_mutex());
    return save_locked(path, account, protector);
}

void remove_auth_file(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace mv::auth
