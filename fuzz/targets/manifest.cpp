// Release manifests: the Ed25519 check over bytes and key of any shape, then the JSON reader and the
// rules behind it. The input is signed here with a key of this run, so that every input reaches the
// reader through the same door a real release takes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "builders.hpp"
#include "mv/release/manifest.hpp"
#include "mv/release/semver.hpp"

namespace {

const mv::release::testing::TestSigner& signer() {
    static const mv::release::testing::TestSigner instance;
    return instance;
}

void check_accepted(const mv::release::Manifest& m) {
    if (m.files.empty() || m.files.size() > mv::release::kMaxFileCount) std::abort();
    for (const auto& f : m.files)
        if (!mv::release::is_safe_relative_path(f.path) || f.size > mv::release::kFileSizeLimit) std::abort();
    if (!mv::release::parse_semver(m.version)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Key, signature and message all from the input: the strict point and scalar checks.
    if (size >= 96) {
        mv::release::ReleaseKey key{};
        std::memcpy(key.data(), data, key.size());
        (void)mv::release::verify_manifest_signature(text.substr(96), text.substr(32, 64), key);
    }
    (void)mv::release::verify_manifest_signature(text, text.substr(0, 64), mv::release::builtin_release_key());

    const std::string signature = signer().sign(text);
    for (std::string_view expected : {mv::release::kGameExe, mv::release::kLauncherExe}) {
        auto manifest = mv::release::parse_manifest(text, signature, signer().public_key, expected);
        if (manifest) check_accepted(*manifest);
    }
    return 0;
}
