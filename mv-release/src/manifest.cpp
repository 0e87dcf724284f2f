/*
 * Admits a release manifest only after its exact bytes pass a size cap and an Ed25519 signature
 * check; JSON reading and value validation come after that. Validation bounds counts and sizes and
 * checks digests and version texts. It refuses duplicate or unsafe file paths and requires the
 * expected executable among the files.
 */
#include "mv/release/manifest.hpp"

#include <unordered_set>

#include "ed25519_point.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "mv/release/semver.hpp"

namespace mv::release {

namespace {

// An Ed25519 signature is 64 bytes, R then S, 32 each.
constexpr std::size_t kSignatureSize = 64;

// Exactly 64 characters of lower-case hex; upper-case digits are refused.
bool is_lower_hex_digest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// 1 to 32 ASCII letters, digits, '.', '_' or '-'; e.g. "1.20.4" passes, "1.20 4" fails on the
// blank.
bool is_minecraft_version(std::string_view s) {
    if (s.empty() || s.size() > 32) return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Status verify_manifest_signature(std::string_view manifest_bytes, std::string_view signature_bytes,
                                 const ReleaseKey& key) {
    // Key bytes are checked first, so a key that is no curve point gives an invalid-key error, not
    // a failed signature.
    if (!ed25519_point_decodes(key))
        return std::unexpected(Error("the key bytes are not a point of edwards25519").context("invalid public key"));
    if (signature_bytes.size() != kSignatureSize) return fail("invalid signature (expected 64 bytes)");
    std::string_view key_bytes(reinterpret_cast<const char*>(key.data()), key.size());
    if (!ed25519_verify(key_bytes, signature_bytes, manifest_bytes))
        return std::unexpected(Error("Ed25519 verification failed").context("the release signature is invalid"));
    return {};
}

Result<Manifest> parse_manifest(std::string_view manifest_bytes, std::string_view signature_bytes,
                                const ReleaseKey& key, std::string_view expected_file) {
    if (manifest_bytes.size() > kManifestLimit) return fail("the manifest is too large");
    TRY(verify_manifest_signature(manifest_bytes, signature_bytes, key));
    auto manifest = read_manifest_json(manifest_bytes);
    if (!manifest) return std::unexpected(std::move(manifest).error().context("the manifest is not valid JSON"));
    TRY(validate_manifest(*manifest, expected_file));
    return std::move(*manifest);
}

Status validate_manifest(const Manifest& m, std::string_view expected_file) {
    // Only format 1 is accepted.
    if (m.format != 1) return fail("unsupported manifest format: {}", m.format);
    if (auto v = parse_semver(m.version); !v)
        return std::unexpected(std::move(v).error().context("invalid version in the manifest"));
    if (!is_minecraft_version(m.minecraft)) return fail("invalid Minecraft version in the manifest");
    // The archive size must lie between 1 byte and 2 GiB.
    if (!is_safe_relative_path(m.archive.name) || !is_lower_hex_digest(m.archive.sha256) || m.archive.size < 1 ||
        m.archive.size > kArchiveSizeLimit)
        return fail("invalid archive description in the manifest");
    // Between 1 and 4,096 files.
    if (m.files.empty() || m.files.size() > kMaxFileCount) return fail("invalid file count in the manifest");

    std::unordered_set<std::string> seen;
    seen.reserve(m.files.size());
    std::uint64_t total = 0;
    for (const auto& f : m.files) {
        // Paths are compared after ASCII lower-casing, so "Data/a" and "data/A" count as one path
        // and the second is refused.
        if (!is_safe_relative_path(f.path) || !is_lower_hex_digest(f.sha256) || f.size > kFileSizeLimit ||
            !seen.insert(utf8::ascii_lower(f.path)).second)
            return fail("invalid file entry in the manifest: {}", f.path);
        total += f.size;  // at most 4,096 sizes of at most 1 GiB: no overflow
    }
    // The files' sizes may add up to at most 2 GiB.
    if (total > kReleaseSizeLimit) return fail("the release is too large");
    // Matched case-insensitively as well, so "marvolt.exe" satisfies kGameExe.
    if (!seen.contains(utf8::ascii_lower(expected_file))) return fail("the release does not contain {}", expected_file);
    return {};
}

bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathLength) return false;
    // Colon, backslash and NUL are refused anywhere; the explicit length 3 keeps the NUL in the
    // set.
    if (path.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
    if (path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Each slash-separated part must be non-empty (no "a//b" or trailing slash), not "." or
        // "..", and must not end in a blank or a dot; e.g. "dir./f" fails.
        if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.') return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Wraps the common hashing routine and adds the path as context to any error it returns.
Result<std::string> sha256_file(const std::filesystem::path& path) {
    auto digest = mv::sha256_file(path);
    if (!digest) return std::unexpected(std::move(digest).error().context("otwieranie {}", path.string()));
    return digest;
}

}  // namespace mv::release
