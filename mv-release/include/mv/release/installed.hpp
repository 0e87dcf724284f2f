#pragma once
// The installed-release record in the game folder, and the clean-up of files an installation moved aside.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/release/manifest.hpp"

namespace mv::release {

inline constexpr std::string_view kInstalledManifestName = "installed.json";
inline constexpr std::string_view kInstalledSignatureName = "installed.json.sig";
inline constexpr std::string_view kInstallingMarkerName = ".installing";

struct InstalledManifest {
    Manifest manifest;
    std::string raw;  // the bytes exactly as fetched and signed
};

struct InstalledInfo {
    std::string version;
    std::uint64_t build = 0;
};

// The signed pair read back and verified like a fetched one; anything that fails reads as none. A
// pair left half renamed by a process that was killed while writing it reads as the new record.
std::optional<InstalledManifest> read_installed_manifest(const std::filesystem::path& game_folder,
                                                         const ReleaseKey& key = builtin_release_key());

// Finishes the renames of a record whose write was cut off between them (the game job, before it
// reads the record); nothing else changes.
void complete_installed_record(const std::filesystem::path& game_folder, const ReleaseKey& key);

// Both files under temporary names, then the signature renamed, then the manifest: a half-written pair
// never verifies, and one cut off between the renames still reads as the new record.
Status write_installed_manifest(const std::filesystem::path& game_folder, std::string_view manifest_bytes,
                                std::string_view signature_bytes);

// Writes to the path with its last extension replaced by "tmp", then renames over the path.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Deletes files named "<name>.old-<digits>" anywhere below root, then the folders that leaves empty
// (never root itself). Never fails: what cannot be removed stays for a later run.
void remove_old_leftovers(const std::filesystem::path& root);

// The installed release as the user interface shows it, or none when nothing verified is installed.
std::optional<InstalledInfo> read_installed_version(const std::filesystem::path& game_folder,
                                                    const ReleaseKey& key = builtin_release_key());

}  // namespace mv::release
