#include "mv/platform/data_protection.hpp"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "mv/common/files.hpp"
#include "mv/common/file.hpp"
#include "mv/common/libcrypto.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/platform/leftovers.hpp"
#include "sys_error.hpp"
#include "unique_fd.hpp"

namespace mv::platform {

namespace fs = std::filesystem;
using detail::sys_error;
using detail::UniqueFd;
using mv::detail::LibCrypto;

namespace {

constexpr std::uint8_t kFormatVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;
// Protected values are tokens of a few kilobytes; the bound keeps every length inside OpenSSL's int.
constexpr std::size_t kMaxClearSize = 16 * 1024 * 1024;

using KeyBytes = NewUserKey::KeyBytes;
static_assert(std::tuple_size_v<KeyBytes> == kKeySize);

struct Key {
    KeyBytes bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { ::explicit_bzero(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
    const LibCrypto* crypto;
    void operator()(EVP_CIPHER_CTX* ctx) const { crypto->EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Status read_exact(int fd, std::uint8_t* out, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(sys_error(errno));
        if (n == 0) return fail("the file ended early");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

enum class Narrow { ToOwner, Never };

// The key when its file exists, nullptr when it does not. A link or a named pipe in the key's place is a
// damaged key: never followed, never waited on.
Result<std::unique_ptr<Key>> read_key(const fs::path& file, const NoticeSink& notice, Narrow narrow = Narrow::ToOwner) {
    std::error_code ec;
    const auto type = fs::symlink_status(file, ec).type();
    if (type == fs::file_type::not_found) return nullptr;
    if (type != fs::file_type::regular) return fail("the protection key {} is damaged", file.string());
    auto opened = open_for_reading(file, Links::Refuse);
    if (!opened)
        return std::unexpected(std::move(opened).error().context("reading the protection key {}", file.string()));
    UniqueFd fd(opened->release());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(sys_error(errno).context("reading the protection key {}", file.string()));
    // A key of another size is damaged; replacing it would silently lose every value protected under it.
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize))
        return fail("the protection key {} is damaged", file.string());
    // Group or others may have read it (and every value it protects) or put a key of their own in its
    // place; from here on it is this user's alone again. A file of another owner cannot be changed: refused.
    if ((st.st_mode & 077) != 0 && narrow == Narrow::ToOwner) {
        if (::fchmod(fd.get(), 0600) != 0)
            return std::unexpected(sys_error(errno).context("making the protection key {} private", file.string()));
        if (notice)
            notice(fmt::format("the protection key {} was open to other users (mode {:04o}); made it private again",
                               file.string(), st.st_mode & 07777));
    }
    auto key = std::make_unique<Key>();
    if (auto r = read_exact(fd.get(), key->bytes.data(), kKeySize); !r)
        return std::unexpected(std::move(r).error().context("reading the protection key {}", file.string()));
    return key;
}

// New random bytes from the system's source, written whole and flushed under a temporary name beside `file`
// (the user's alone), which the caller then moves onto `file`.
Result<std::unique_ptr<Key>> write_new_key(const fs::path& file, const fs::path& tmp) {
    const LibCrypto* crypto = TRY(mv::detail::libcrypto());
    auto key = std::make_unique<Key>();
    if (crypto->RAND_bytes(key->bytes.data(), static_cast<int>(kKeySize)) != 1)
        return fail("no random numbers for a new protection key");
    auto written = [&]() -> Status {
        File out = TRY(create_fresh(tmp, 0600));
        TRY(out.set_mode(0600));
        TRY(out.write_all(std::string_view(reinterpret_cast<const char*>(key->bytes.data()), kKeySize)));
        TRY(out.sync());
        return out.close();
    }();
    if (!written) {
        sys::remove_file(tmp);
        return std::unexpected(std::move(written).error().context("creating the protection key {}", file.string()));
    }
    return key;
}

// Creates the key file whole or not at all: the key is written under a temporary name and takes its final
// name only while nothing stands there, so that when another process was quicker, its key wins.
Result<std::unique_ptr<Key>> create_key(const fs::path& file) {
    if (auto made = create_dirs(file.parent_path()); !made)
        return std::unexpected(std::move(made).error().context("creating {}", file.parent_path().string()));
    const fs::path tmp = temporary_name_beside(file);
    auto key = TRY(write_new_key(file, tmp));
    auto give_up = [&](Error e) {
        sys::remove_file(tmp);
        return std::unexpected(std::move(e).context("creating the protection key {}", file.string()));
    };
    if (sys::rename_no_replace(tmp, file) == 0) return key;
    const int err = errno;
    if (err != EEXIST) return give_up(sys_error(err));
    sys::remove_file(tmp);
    auto theirs = TRY(read_key(file, {}));
    if (!theirs) return fail("the protection key {} vanished while it was created", file.string());
    return theirs;
}

// A key written by a process killed before it took its name is no one's key; one killed between the link
// that publishes it and the unlink of its temporary name left a second name of the key itself, which must
// not stay beside it for good.
void remove_interrupted_keys(const fs::path& file) {
    remove_interrupted_writes(file.parent_path(),
                              [name = file.filename().string()](std::string_view target) { return target == name; });
}

std::unexpected<Error> foreign() { return std::unexpected(Error(std::string(kForeignProtectedData))); }

std::unexpected<Error> crypto_failure(std::string_view step) { return fail("{}: the cipher failed", step); }

Result<Bytes> seal(const KeyBytes& key, std::span<const std::uint8_t> clear) {
    if (clear.size() > kMaxClearSize) return fail("data too large to protect");
    const LibCrypto* crypto = TRY(mv::detail::libcrypto());
    Bytes out(kOverhead + clear.size());
    out[0] = kFormatVersion;
    std::uint8_t* nonce = out.data() + 1;
    std::uint8_t* cipher = nonce + kNonceSize;
    std::uint8_t* tag = cipher + clear.size();
    if (crypto->RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        return fail("no random numbers for protecting data");

    CipherCtx ctx(crypto->EVP_CIPHER_CTX_new(), CipherCtxFree{crypto});
    int len = 0;
    static const std::uint8_t kNothing = 0;
    const std::uint8_t* in = clear.empty() ? &kNothing : clear.data();
    // The version byte is authenticated too, so that a later format cannot be passed off as this one.
    if (!ctx || crypto->EVP_EncryptInit_ex(ctx.get(), crypto->EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        crypto->EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), 1) != 1 ||
        crypto->EVP_EncryptUpdate(ctx.get(), cipher, &len, in, static_cast<int>(clear.size())) != 1 ||
        crypto->EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 ||
        crypto->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return crypto_failure("protecting data");
    return out;
}

bool sealed_form(std::span<const std::uint8_t> data) {
    return data.size() >= kOverhead && data.size() - kOverhead <= kMaxClearSize && data[0] == kFormatVersion;
}

Result<Bytes> open_sealed(const KeyBytes& key, std::span<const std::uint8_t> data) {
    if (!sealed_form(data)) return foreign();
    const LibCrypto* crypto = TRY(mv::detail::libcrypto());

    const std::uint8_t* nonce = data.data() + 1;
    const std::uint8_t* cipher = nonce + kNonceSize;
    std::size_t cipher_size = data.size() - kOverhead;
    std::array<std::uint8_t, kTagSize> tag{};
    std::copy_n(cipher + cipher_size, kTagSize, tag.begin());

    Bytes clear(cipher_size);
    std::uint8_t scratch[16];
    std::uint8_t* out = clear.empty() ? scratch : clear.data();
    CipherCtx ctx(crypto->EVP_CIPHER_CTX_new(), CipherCtxFree{crypto});
    int len = 0;
    if (!ctx || crypto->EVP_DecryptInit_ex(ctx.get(), crypto->EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        crypto->EVP_DecryptUpdate(ctx.get(), nullptr, &len, data.data(), 1) != 1 ||
        crypto->EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipher_size)) != 1 ||
        crypto->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
        return crypto_failure("opening protected data");
    // The tag check happens here: another key or a changed byte ends in this failure.
    if (crypto->EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1) {
        ::explicit_bzero(clear.data(), clear.size());
        return foreign();
    }
    return clear;
}

// A key held in memory: what it sealed opens, what is sealed goes under it.
class HeldKey final : public DataProtector {
public:
    explicit HeldKey(const KeyBytes& bytes) { key_.bytes = bytes; }
    Result<Bytes> protect(std::span<const std::uint8_t> clear) override { return seal(key_.bytes, clear); }
    Result<Bytes> unprotect(std::span<const std::uint8_t> data) override { return open_sealed(key_.bytes, data); }

private:
    Key key_;
};

}  // namespace

UserKeyProtector::UserKeyProtector(fs::path key_file, NoticeSink notice)
    : key_file_(std::move(key_file)), notice_(std::move(notice)) {}

Result<Bytes> UserKeyProtector::protect(std::span<const std::uint8_t> clear) {
    if (clear.size() > kMaxClearSize) return fail("data too large to protect");
    std::call_once(leftovers_removed_, remove_interrupted_keys, key_file_);
    auto key = TRY(read_key(key_file_, notice_));
    if (!key) key = TRY(create_key(key_file_));
    return seal(key->bytes, clear);
}

Result<Bytes> UserKeyProtector::unprotect(std::span<const std::uint8_t> data) {
    if (!sealed_form(data)) return foreign();
    std::call_once(leftovers_removed_, remove_interrupted_keys, key_file_);
    auto key = TRY(read_key(key_file_, notice_));
    // Without a key of this user nothing was ever protected for them.
    if (!key) return foreign();
    return open_sealed(key->bytes, data);
}

Result<std::unique_ptr<DataProtector>> key_as_it_stands(const fs::path& key_file) {
    auto key = TRY(read_key(key_file, {}, Narrow::Never));
    if (!key) return fail("there is no protection key {}", key_file.string());
    return std::make_unique<HeldKey>(key->bytes);
}

NewUserKey::NewUserKey(fs::path key_file, fs::path temporary, const KeyBytes& bytes)
    : key_file_(std::move(key_file)), temporary_(std::move(temporary)), bytes_(bytes) {}

NewUserKey::~NewUserKey() {
    ::explicit_bzero(bytes_.data(), bytes_.size());
    if (!temporary_.empty()) sys::remove_file(temporary_);
}

Result<std::unique_ptr<NewUserKey>> NewUserKey::make(const fs::path& key_file) {
    const fs::path tmp = temporary_name_beside(key_file);
    const auto key = TRY(write_new_key(key_file, tmp));
    return std::unique_ptr<NewUserKey>(new NewUserKey(key_file, tmp, key->bytes));
}

Result<Bytes> NewUserKey::protect(std::span<const std::uint8_t> clear) { return seal(bytes_, clear); }

Result<Bytes> NewUserKey::unprotect(std::span<const std::uint8_t> data) { return open_sealed(bytes_, data); }

Status NewUserKey::put_in_place() {
    if (temporary_.empty()) return {};
    if (sys::rename_replace(temporary_, key_file_) != 0)
        return std::unexpected(sys_error(errno).context("replacing the protection key {}", key_file_.string()));
    temporary_.clear();
    return {};
}

std::shared_ptr<DataProtector> user_data_protector(const EnvReader& env, const fs::path& fallback_dir,
                                                   NoticeSink notice) {
    auto key = default_protection_key_file(env);
    // Without a configuration folder the key stays beside the data; it still never leaves this user.
    return std::make_shared<UserKeyProtector>(key ? *key : fallback_dir / "protect.key", std::move(notice));
}

Result<fs::path> default_protection_key_file(const EnvReader& env) {
    auto config = TRY(user_config_dir(env));
    return config / "marvolt" / "protect.key";
}

}  // namespace mv::platform
