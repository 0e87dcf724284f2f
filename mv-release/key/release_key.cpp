/*
 * Returns this build's release public key and launcher version, both taken from compile-time
 * macros.
 */
#include "mv/release/release_key.hpp"

#include "mv/release/release_key_bytes.hpp"

namespace mv::release {

const ReleaseKey& builtin_release_key() {
    static constexpr ReleaseKey kKey{MV_RELEASE_PUBLIC_KEY_BYTES};
    return kKey;
}

std::string_view launcher_version() { return MV_LAUNCHER_VERSION_TEXT; }

}  // namespace mv::release
