#pragma once
// Protecting small secrets (the refresh token) for the current user: only this user, on this machine,
// can open them again.
//
// The launcher holds one protector and calls it from any thread: the commands on the window's event loop,
// the sign-in thread, the friends' and hosting tasks. Implementations must be safe across threads, the
// first use that makes the key included.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"

namespace mv::platform {

using Bytes = std::vector<std::uint8_t>;

class DataProtector {
public:
    virtual ~DataProtector() = default;
    virtual Result<Bytes> protect(std::span<const std::uint8_t> clear) = 0;
    // Fails when the data was protected under another key (another user or machine) or was changed.
    virtual Result<Bytes> unprotect(std::span<const std::uint8_t> protected_data) = 0;
};

// The text of the error for data that this user cannot open.
inline constexpr std::string_view kForeignProtectedData =
    "the protected data belongs to another user or machine, or it was changed";

// One line for the launcher's log.
using NoticeSink = std::function<void(std::string_view)>;

// The user's own protector: DPAPI on Windows, the key file below on Linux (with `fallback_dir` holding
// the key when the user has no configuration folder, and `notice` hearing of a key file made private).
std::shared_ptr<DataProtector> user_data_protector(const EnvReader& env, const std::filesystem::path& fallback_dir,
                                                   NoticeSink notice = {});

#ifdef _WIN32

// Windows' data protection for the current user (CryptProtectData with no description, no entropy and
// no user interface): only the same Windows user can open the result.
class DpapiProtector final : public DataProtector {
public:
    Result<Bytes> protect(std::span<const std::uint8_t> clear) override;
    Result<Bytes> unprotect(std::span<const std::uint8_t> protected_data) override;
};

#else

// AES-256-GCM under a random 32-byte key of the user, kept in `key_file` (mode 0600, its folder 0700),
// which is created on first use. A protected value is a version byte, a 12-byte nonce, the cipher text
// and a 16-byte tag. A key file that others were given access to is made private again before use, and
// `notice` hears of it.
class UserKeyProtector final : public DataProtector {
public:
    explicit UserKeyProtector(std::filesystem::path key_file, NoticeSink notice = {});
    Result<Bytes> protect(std::span<const std::uint8_t> clear) override;
    Result<Bytes> unprotect(std::span<const std::uint8_t> protected_data) override;

private:
    std::filesystem::path key_file_;
    NoticeSink notice_;
    // The key's folder is cleared of what ended writers left at the first use of the key.
    std::once_flag leftovers_removed_;
};

// What the key in `key_file` opens, read as the file stands and never changed: a key about to be replaced is
// not made private first, which would pass it off as never read by others to a start after a kill.
Result<std::unique_ptr<DataProtector>> key_as_it_stands(const std::filesystem::path& key_file);

// A new random key that is to take the place of the one in `key_file`, whose old bytes others may have read:
// it is written whole and flushed under a temporary name beside the key first, so that what is sealed
// under it (the account) can be written whole too before the key takes its name. One dropped before
// put_in_place() leaves nothing behind, and one a kill cut off leaves its temporary name, which the next use
// of the key removes.
class NewUserKey final : public DataProtector {
public:
    using KeyBytes = std::array<std::uint8_t, 32>;

    static Result<std::unique_ptr<NewUserKey>> make(const std::filesystem::path& key_file);
    ~NewUserKey() override;
    NewUserKey(const NewUserKey&) = delete;
    NewUserKey& operator=(const NewUserKey&) = delete;

    Result<Bytes> protect(std::span<const std::uint8_t> clear) override;
    Result<Bytes> unprotect(std::span<const std::uint8_t> protected_data) override;
    // Renames the new key over the key file: from then on only the new key opens what is sealed.
    Status put_in_place();

private:
    NewUserKey(std::filesystem::path key_file, std::filesystem::path temporary, const KeyBytes& bytes);

    std::filesystem::path key_file_;
    std::filesystem::path temporary_;
    KeyBytes bytes_{};
};

// The user's key file: "marvolt/protect.key" in the user's configuration folder, apart from the data
// folder so that a copy of the data folder carries no key.
Result<std::filesystem::path> default_protection_key_file(const EnvReader& env);

#endif

}  // namespace mv::platform
