#include "mv/auth/account_file.hpp"

#include <cerrno>
#include <functional>
#include <mutex>

#include "mv/common/crypto.hpp"
#include "mv/common/file.hpp"
#include "mv/common/others_access.hpp"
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

// The account written whole under `tmp` beside `path`, for a rename over it.
Status write_temporary(const fs::path& path, const fs::path& tmp, const StoredAccount& account,
                       platform::DataProtector& protector) {
    if (path.has_parent_path()) TRY(create_dirs(path.parent_path()));
    const std::string token = TRY(protect_value(account.refresh_token, protector));
    Json json = Json::object();
    json["client_id"] = account.client_id;
    json["refresh_token"] = token;
    json["name"] = account.name;
    json["uuid"] = account.uuid;
    // Created anew for the user alone: a leftover of an earlier save, or anything planted at the name, is
    // replaced, never followed, and passes on none of its permissions.
    return write_temporary_file(tmp, to_compact_json(json), kPrivateMode);
}

Status save_locked(const fs::path& path, const StoredAccount& account, platform::DataProtector& protector) {
    const fs::path tmp = temporary_path(path);
    TRY(write_temporary(path, tmp, account, protector));
    if (sys::rename_replace(tmp, path) != 0) return std::unexpected(os_error(errno));
    return {};
}

struct ReadAccount {
    StoredAccount account;
    bool clear_text = false;
};

std::optional<ReadAccount> account_in(const std::string& text, platform::DataProtector& protector) {
    if (!utf8::is_valid(text)) return std::nullopt;
    // A key given twice is no fault of its own here: the later value counts, as in any JSON reader.
    auto json = parse_json(text, {.refuse_duplicates = false});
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

std::optional<ReadAccount> read_account(const fs::path& path, platform::DataProtector& protector) {
    auto text = read_file(path, kAuthFileLimit);
    if (!text) return std::nullopt;
    return account_in(*text, protector);
}

// The account sealed under a new key, as a secret of the user's: a regular file of theirs with one name that
// nobody else may read or write, holding an account that `key` opens. Why not, otherwise.
Status judged_sealed_under(const fs::path& tmp, platform::DataProtector& key) {
    auto file = open_for_reading(tmp, Links::Refuse);
    if (!file) return fail("it could not be read ({})", file.error().display());
    sys::FileInfo info;
    if (sys::file_info(file->fd(), info) != 0) return fail("it could not be looked at ({})", os_error(errno).display());
    if (!info.regular || !info.mine) return fail("it is not a file of yours");
    if (info.links != 1) return fail("it has a second name");
    const auto access = others_access(file->fd());
    if (!access) return fail("who else may reach it could not be told ({})", access.error().display());
    if (access->read || access->write) return fail("others could reach it");
    auto text = read_file(*file, kAuthFileLimit);
    if (!text) return fail("it could not be read ({})", text.error().display());
    if (!account_in(*text, key)) return fail("the key at its name does not open it");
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
    const fs::path tmp = sealed_under_new_key_path(path);
    TRY(write_temporary(path, tmp, read->account, to));
    if (auto done = between(); !done) {
        sys::remove_file(tmp);
        return std::unexpected(std::move(done).error());
    }
    // The new key is at its name now: the account sealed under it stays until it has the account's name,
    // from here or from the next start (finish_sealing_again).
    if (sys::rename_replace(tmp, path) != 0) return std::unexpected(os_error(errno));
    return true;
}

fs::path sealed_under_new_key_path(const fs::path& path) {
    fs::path tmp = path;
    tmp.replace_extension("new-key.tmp");
    return tmp;
}

Result<Resealing> finish_sealing_again(const fs::path& path, platform::DataProtector& key) {
    std::lock_guard lock(save_mutex());
    const fs::path tmp = sealed_under_new_key_path(path);
    std::error_code ec;
    const auto status = fs::symlink_status(tmp, ec);
    if (status.type() == fs::file_type::not_found) return Resealing{};
    if (ec) return std::unexpected(os_error(ec.value()));
    Resealing found{.temporary = tmp};
    // The account opens under the key at its name: the new key never took it, and what was sealed under
    // that one opens nothing now.
    if (read_account(path, key)) {
        found.found = Resealing::Found::KeyNotMoved;
    } else if (auto judged = judged_sealed_under(tmp, key); !judged) {
        found.found = Resealing::Found::Refused;
        found.why = judged.error().display();
    } else {
        if (sys::rename_replace(tmp, path) != 0) return std::unexpected(os_error(errno));
        found.found = Resealing::Found::Finished;
        return found;
    }
    if (sys::remove_file(tmp) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
    return found;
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
