#pragma once
// auth.json: the signed-in account, with its refresh token protected for the current user and stored as
// "dpapi:" + lower-case hex. A missing, unreadable or damaged file is no account, never an error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/auth/stored_account.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::auth {

namespace fs = std::filesystem;

inline constexpr std::string_view kAuthFileName = "auth.json";
inline constexpr std::string_view kProtectedPrefix = "dpapi:";

enum class ProtectDirection { Protect, Unprotect };

fs::path auth_file_path(const fs::path& folder);

// The account with its token in clear text, or none for any fault. A token stored in clear text is used
// as read and saved back protected at once.
std::optional<StoredAccount> load_auth_file(const fs::path& path, platform::DataProtector& protector);

// Writes compact JSON to "auth.{pid}.tmp" beside the target (readable by the user alone) and renames it
// over the target, so a failed save never leaves a half-written account file.
Status save_auth_file(const fs::path& path, const StoredAccount& account, platform::DataProtector& protector);

// Seals the account in `path`, opened with `from`, again under `to`: the new file is written whole under
// sealed_under_new_key_path, then `between` runs (it puts the new key in place), and only then does the new
// file take the name. With no account there that `from` opens, `between` alone runs. True when an account was
// sealed again. A kill anywhere leaves the old file with the old key (and perhaps the new file beside it), or
// the new file beside the old one with the new key in place, which finish_sealing_again completes; never a file
// the old key opens written after the old key was replaced.
Result<bool> seal_again(const fs::path& path, platform::DataProtector& from, platform::DataProtector& to,
                        const std::function<Status()>& between);

// "auth.new-key.tmp" beside "auth.json": the account sealed under a new key while that key takes its name.
// The clean-up of interrupted saves never removes it; finish_sealing_again decides what becomes of it.
fs::path sealed_under_new_key_path(const fs::path& path);

// What a start found of an account sealed again that a kill kept from its name (see seal_again).
struct Resealing {
    enum class Found {
        Nothing,      // nothing waits beside the account
        Finished,     // the key at its name opens it and it took the account's name
        KeyNotMoved,  // the account opens under the key at its name, so that key is the old one: removed
        Refused,      // not the user's alone, or the key at its name does not open it: removed (`why`)
    };
    Found found = Found::Nothing;
    fs::path temporary;
    std::string why;
};

// Finishes what seal_again began where a kill stopped it: the account sealed under a new key takes the
// account's name when `key`, the key at its name now, opens it and it is a secret of the user's alone (a
// regular file of theirs with one name nobody else may read or write); otherwise it is removed.
Result<Resealing> finish_sealing_again(const fs::path& path, platform::DataProtector& key);

// Deletes the file; every failure, a missing file included, is ignored.
void remove_auth_file(const fs::path& path);

// "dpapi:" + lower-case hex of the protected UTF-8 bytes.
Result<std::string> protect_value(std::string_view text, platform::DataProtector& protector);
// The clear text of a stored value; a value without the "dpapi:" prefix is already clear text.
Result<std::string> unprotect_value(std::string_view stored, platform::DataProtector& protector);

// One protection step; an input of 4 GiB or more is refused before the protector sees it.
Result<std::string> dpapi_transform(std::string_view bytes, ProtectDirection direction,
                                    platform::DataProtector& protector);

}  // namespace mv::auth
