#pragma once
// The Minecraft data of one version under the home folder: the version description and client jar in
// versions/<id>/, the asset index in assets/indexes/, the objects in assets/objects/, and the completion
// marker assets/.complete.json. Reading and checking what is stored; no network here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/assets/mojang_download.hpp"
#include "mv/common/json.hpp"

namespace mv::assets {

struct MojangFolders {
    fs::path versions;  // <home>/versions
    fs::path assets;    // <home>/assets
};

enum class AssetScope { Full, Essential };
std::string_view asset_scope_text(AssetScope scope);  // "full", "essential"

inline constexpr std::uint64_t kMaxClientSize = 536'870'912;
inline constexpr std::uint64_t kMaxIndexSize = 33'554'432;
inline constexpr std::uint64_t kMaxObjectSize = 536'870'912;
inline constexpr std::uint64_t kManifestLimit = 16'777'216;
inline constexpr std::string_view kCompleteMarkerName = ".complete.json";
inline constexpr std::uint64_t kDescriptionLimit = 8'388'608;

// 1 to 64 bytes of A-Z a-z 0-9 + - . _, not starting with ".": safe as one path component.
bool is_safe_identifier(std::string_view id);
// Download "niebezpieczny identyfikator ({}): {}" with the label ("wersja", "asset index") and the id.
AssetsError unsafe_identifier(std::string_view label, std::string_view id);

struct VersionDownloads {
    std::string client_url;
    std::string client_sha1;
    std::uint64_t client_size = 0;
    std::string index_id;
    std::string index_url;
    std::string index_sha1;
    std::uint64_t index_size = 0;
    bool operator==(const VersionDownloads&) const = default;
};

struct AssetObject {
    std::string name;
    std::string hash;
    std::uint64_t size = 0;
};

// The text field reader of Mojang's metadata: "w metadanych Mojang brakuje pola „{}”" when the key is
// missing or the holder is no object, "pole „{}” nie jest tekstem" when the value is no string.
std::expected<std::string, AssetsError> text_field(const Json& holder, std::string_view key);
// A text of 40 hexadecimal digits in any case, lower-cased; nothing for anything else.
std::optional<std::string> as_sha1(std::string text);

std::expected<VersionDownloads, AssetsError> parse_version_downloads(const Json& value);
// The asset index's objects in document order, read from the index's text with the launcher's strict
// JSON rules.
std::expected<std::vector<AssetObject>, AssetsError> parse_asset_index(std::string_view text);

// minecraft/sounds.json, pack.mcmeta, and what lies under minecraft/lang/, minecraft/font/,
// minecraft/textures/, minecraft/resourcepacks/ or icons/.
bool is_essential_asset(std::string_view name);
// One {hash, size} per distinct hash of the objects the scope wants, in index order.
std::vector<ObjectRef> select_objects(const std::vector<AssetObject>& objects, AssetScope scope);
// The objects that are not stored: stored means a regular file (not a link) of the object's size at
// assets/objects/<first two of hash>/<hash>. Each file is looked at once; nothing is hashed.
std::vector<ObjectRef> missing_objects(const fs::path& assets_dir, const std::vector<ObjectRef>& wanted);
// Whether every object is stored; stops at the first that is not.
bool all_objects_stored(const fs::path& assets_dir, const std::vector<ObjectRef>& wanted);

// Lower-case hex SHA-1 of the bytes.
std::string sha1_hex(std::string_view bytes);

// Writes through "<name>.<pid>.part" beside the target and renames it over the target.
std::expected<void, AssetsError> write_file_via_part(const fs::path& path, std::string_view bytes);

fs::path version_json_path(const MojangFolders& folders, std::string_view version);
fs::path version_jar_path(const MojangFolders& folders, std::string_view version);
fs::path asset_index_path(const MojangFolders& folders, std::string_view index_id);
fs::path complete_marker_path(const MojangFolders& folders);

// The marker: version id -> {"scope", "index"}. Empty whenever it cannot be read as an object.
Json read_complete_marker(const fs::path& assets_dir);
// Records the version as complete in the scope (never downgrading "full" for the same index); all
// failures are ignored.
void write_complete_marker(const MojangFolders& folders, std::string_view version, AssetScope scope);
// Forgets every version's mark, for when files it vouched for may have gone (the start takes out of use what
// others could write): the next check looks at what is stored and the next job fetches what is missing.
// True when there was a marker to drop.
bool drop_complete_marker(const fs::path& assets_dir);

// The stored description when its jar has the described size and its index file is there.
std::optional<VersionDownloads> probe_local_version(const MojangFolders& folders, std::string_view version);
// Whether the stored data covers the scope, judged by sizes only. Never touches the network.
bool assets_complete(const MojangFolders& folders, std::string_view version, AssetScope scope);
// The cheap check: a marker entry that still fits the stored description is trusted; otherwise
// `assets_complete`, recording a positive answer in the marker. Never touches the network.
bool ensure_assets(const MojangFolders& folders, std::string_view version, AssetScope scope);

// Deletes "*.part" files directly in `folder` whose last write lies more than 600 s before `start`.
void sweep_stale_parts(const fs::path& folder, fs::file_time_type start);

// The process id in a partial file's name "<name>.<pid>.part"; none for any other name.
std::optional<int> part_file_writer(std::string_view file_name);
// Deletes the "<name>.<pid>.part" files directly in `folder` that a process which no longer runs left
// behind (killed during a download or a write); files of running processes stay.
void sweep_parts_of_ended_processes(const fs::path& folder);
// The same for every folder where this library writes: the assets folder, its indexes and objects
// sub-folders and each version's folder. A job runs it before it downloads anything.
void sweep_interrupted_writes(const MojangFolders& folders);

}  // namespace mv::assets
