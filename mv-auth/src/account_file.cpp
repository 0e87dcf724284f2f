#include "mv/auth/account_file.hpp"

#include <cerrno>
#include <functional>
#include <mutex>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/json.hpp"
#include "mv/common/utf8.hpp"
#include "mv/platform/leftovers.hpp"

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

// The process id in the name of a save's temporary file ("auth.4711.tmp"); none for any other name.
std::optional<int> save_owner(std::string_view name) {
    const std::string prefix = fs::path(kAuthFileName).stem().string() + ".";
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    return parse_pid_field(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// A save killed before its rename leaves its temporary file, the protected token in it, for good.
void remove_interrupted_saves(const fs::path& folder) { platform::remove_files_of_ended_writers(folder, save_owner); }

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The account written whole under the save's temporary name beside `path`, for a rename over it.
Result<fs::path> write_temporary(const fs::path& path, const StoredAccount& account,
                                 platform::DataProtector& protector) {
    if (path.has_parent_path()) TRY(create_dirs(path.parent_path()));
    const std::string token = TRY(protect_value(account.refresh_token, protector));
    Json json = Json::object();
    json["client_id"] = account.client_id;
    json["refresh_token"] = token;
    json["name"] = account.name;
    json["uuid"] = account.uuid;
    fs::path tmp = temporary_path(path);
    // Created anew for the user alone: a leftover of an earlier save, or anything planted at the name, is
    // replaced, never followed, and passes on none of its permissions.
    TRY(write_temporary_file(tmp, to_compact_json(json), kPrivateMode));
    return tmp;
}

Status save_locked(const fs::path& path, const StoredAccount& account, platform::DataProtector& protector) {
    const fs::path tmp = TRY(write_temporary(path, account, protector));
    if (sys::rename_replace(tmp, path) != 0) return std::unexpected(os_error(errno));
    return {};
}

struct ReadAccount {
    StoredAccount account;
    bool clear_text = false;
};

std::optional<ReadAccount> read_account(const fs::path& path, platform::DataProtector& protector) {
    auto text = read_file(path, kAuthFileLimit);
    if (!text || !utf8::is_valid(*text)) return std::nullopt;
    // A key given twice is no fault of its own here: the later value counts, as in any JSON reader.
    auto json = parse_json(*text, {.refuse_duplicates = false});
    if (!json || !json->is_object()) return std::nullopt;
    ReadAccount read;
    std::string stored_token;
    for (auto [key, field] :
         {std::pair{"client_id", &read.account.client_id}, std::pair{"refresh_token", &stored_token},
          std::pair{"name", &read.account.name}, std::pair{"uuid", &read.account.uuid}}) {
        auto it = json->find(key);
        if (it == json->end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    auto token = unprotect_value(stored_token, protector);
    if (!token) return std::nullopt;
    read.account.refresh_token = std::move(*token);
    read.clear_text = !stored_token.starts_with(kProtectedPrefix);
    return read;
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
    remove_interrupted_saves(path.parent_path());
    auto read = read_account(path, protector);
    if (!read) return std::nullopt;
    // A token found in clear text does not stay on disk that way; a failed re-save keeps the old file.
    if (read->clear_text) (void)save_auth_file(path, read->account, protector);
    return std::move(read->account);
}

Result<bool> seal_again(const fs::path& path, platform::DataProtector& from, platform::DataProtector& to,
                        const std::function<Status()>& between) {
    std::lock_guard lock(save_mutex());
    remove_interrupted_saves(path.parent_path());
    auto read = read_account(path, from);
    if (!read) {
        TRY(between());
        return false;
    }
    const fs::path tmp = TRY(write_temporary(path, read->account, to));
    if (auto done = between(); !done) {
        sys::remove_file(tmp);
        return std::unexpected(std::move(done).error());
    }
    if (sys::rename_replace(tmp, path) != 0) {
        const int err = errno;
        sys::remove_file(tmp);
        return std::unexpected(os_error(err));
    }
    return true;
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
