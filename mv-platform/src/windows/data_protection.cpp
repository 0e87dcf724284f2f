/*
 * Encrypts and decrypts credentials with the Windows data protection API under the current user.
 * protect and unprotect both go through dpapi_transform, which differs only in the call it makes.
 * user_data_protector ignores all its arguments and returns a new DpapiProtector.
 */
#include "mv/platform/data_protection.hpp"

#include <windows.h>
#include <dpapi.h>

#include <cstdint>

#include "mv/common/win_path.hpp"

namespace mv::platform {

namespace {

enum class Direction { Protect, Unprotect };

Result<Bytes> dpapi_transform(std::span<const std::uint8_t> input, Direction direction) {
    // The system call's length is a 32-bit word.
    if (input.size() > UINT32_MAX) return fail("Credential too large");
    DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
    DATA_BLOB out{0, nullptr};
    // No entropy, description or prompt is passed, and CRYPTPROTECT_UI_FORBIDDEN makes a call that
    // would need user interaction fail.
    const BOOL ok = direction == Direction::Protect
                        ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return std::unexpected(win::last_error());
    // The result is copied out before the system buffer is freed. Decrypted clear text is wiped
    // before LocalFree, while encrypted output is not.
    Bytes bytes(out.pbData, out.pbData + out.cbData);
    if (direction == Direction::Unprotect && out.cbData) SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

}  // namespace

Result<Bytes> DpapiProtector::protect(std::span<const std::uint8_t> clear) {
    return dpapi_transform(clear, Direction::Protect);
}

Result<Bytes> DpapiProtector::unprotect(std::span<const std::uint8_t> protected_data) {
    return dpapi_transform(protected_data, Direction::Unprotect);
}

std::shared_ptr<DataProtector> user_data_protector(const EnvReader&, const std::filesystem::path&, NoticeSink) {
    return std::make_shared<DpapiProtector>();
}

}  // namespace mv::platform
