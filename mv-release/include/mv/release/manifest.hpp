#pragma once
// Signed release manifests: the only way a release description enters the launcher.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/crypto.hpp"
#include "mv/common/error.hpp"
#include "mv/release/release_key.hpp"

namespace mv::release {

inline constexpr std::uint64_t kManifestLimit = 4u << 20;
inline constexpr std::uint64_t kArchiveSizeLimit = 2ull << 30;
inline constexpr std::uint64_t kFileSizeLimit = 1ull << 30;
inline constexpr std::uint64_t kReleaseSizeLimit = 2ull << 30;
inline constexpr std::size_t kMaxFileCount = 4096;
inline constexpr std::size_t kMaxPathLength = 240;

inline constexpr std::string_view kGameExe = "Marvolt.exe";
inline constexpr std::string_view kLauncherExe = "MarvoltLauncher.exe";

struct ArchiveInfo {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};

struct FileEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};

struct Manifest {
    std::uint32_t format = 0;
    std::string version;
    std::uint64_t build = 0;
    std::string minecraft;
    std::string created;
    bool critical = false;
    std::string notes;
    ArchiveInfo archive;
    std::vector<FileEntry> files;
};

// Size limit, signature over the exact bytes, strict JSON, then `validate_manifest`, in that order:
// unsigned input never reaches the JSON reader.
Result<Manifest> parse_manifest(std::string_view manifest_bytes, std::string_view signature_bytes,
                                const ReleaseKey& key, std::string_view expected_file);

// Strict Ed25519 (canonical S; small-order R and A refused) over the whole manifest.
Status verify_manifest_signature(std::string_view manifest_bytes, std::string_view signature_bytes,
                                 const ReleaseKey& key);

// Reads the JSON form of a manifest (object or array form) without validating the values.
Result<Manifest> read_manifest_json(std::string_view bytes);

Status validate_manifest(const Manifest& manifest, std::string_view expected_file);

bool is_safe_relative_path(std::string_view path);

// Lower-case hex SHA-256 of a file, streamed through one 256 KiB buffer.
Result<std::string> sha256_file(const std::filesystem::path& path);

using mv::hex_encode;

}  // namespace mv::release
