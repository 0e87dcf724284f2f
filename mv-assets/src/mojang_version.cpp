/*
 * Reads and validates the version description and the asset index metadata, decides which asset
 * objects are wanted, and checks which of them are already on disk. It also keeps a completion
 * marker so later checks can skip the per-object scan. ensure_assets is the entry point: it trusts
 * a marker entry only while the local description, the client jar size and the index file still
 * match it. Otherwise it falls back to assets_complete, which stats every selected object, and
 * records a new marker when that succeeds. Writes go through a process-named partial file that is
 * committed into place, and sweep_stale_parts removes old partial files.
 */
#include "mv/assets/mojang_version.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/utf8.hpp"

namespace mv::assets {
namespace {

using Field = std::expected<const Json*, AssetsError>;

// A whole number of at least zero, whichever way the reader stored it.
std::optional<std::uint64_t> as_unsigned(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A reader may store a non-negative integer as signed, so both forms map to the same value.
    // Negatives, floats and non-numbers give nullopt.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

AssetsError missing_field(std::string_view key) {
    return AssetsError::download(fmt::format("w metadanych Mojang brakuje pola „{}”", key));
}

// A key of an object, whatever its value; a holder that is not an object has no keys at all.
Field object_key(const Json& holder, std::string_view key) {
    // A holder that is not an object and a missing key give the same missing-field error, so
    // callers cannot tell the two apart.
    if (!holder.is_object()) return std::unexpected(missing_field(key));
    const auto it = holder.find(key);
    if (it == holder.end()) return std::unexpected(missing_field(key));
    return &*it;
}

std::expected<std::string, AssetsError> sha1_field(const Json& holder, std::string_view key) {
    auto text = TRY(text_field(holder, key));
    auto sha1 = as_sha1(std::move(text));
    if (!sha1) return std::unexpected(AssetsError::download(fmt::format("field “{}” is not a SHA-1 hash", key)));
    return *sha1;
}

std::expected<std::uint64_t, AssetsError> size_field(const Json& holder, std::string_view key, std::uint64_t max) {
    const Json* v = TRY(object_key(holder, key));
    const auto value = as_unsigned(*v);
    if (!value) return std::unexpected(AssetsError::download(fmt::format("field “{}” is not a number", key)));
    const std::uint64_t n = *value;
    // Zero is refused along with anything above max: 0 and max+1 fail, while 1 and max pass.
    if (n < 1 || n > max)
        return std::unexpected(AssetsError::download(fmt::format("field “{}” has a disallowed value {}", key, n)));
    return n;
}

// Files we read back are our own or Mojang's; the caps are the same as for the downloads.
std::optional<Json> read_json_file(const fs::path& path, std::uint64_t limit) {
    auto bytes = read_file(path, limit);
    // A failed read, a file over the limit and a parse error all collapse to nullopt, so callers
    // treat the file as absent.
    if (!bytes) return std::nullopt;
    auto json = parse_json(*bytes);
    if (!json) return std::nullopt;
    return std::move(*json);
}

std::optional<VersionDownloads> read_local_description(const MojangFolders& folders, std::string_view version) {
    auto json = read_json_file(version_json_path(folders, version), kDescriptionLimit);
    if (!json) return std::nullopt;
    auto parsed = parse_version_downloads(*json);
    if (!parsed) return std::nullopt;
    // The jar counts only when its on-disk size equals client_size. A jar of any other size makes
    // the whole local description unusable; its hash is not checked here.
    if (plain_file_size(version_jar_path(folders, version)) != parsed->client_size) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

std::expected<std::string, AssetsError> text_field(const Json& holder, std::string_view key) {
    const Json* v = TRY(object_key(holder, key));
    if (!v->is_string()) return std::unexpected(AssetsError::download(fmt::format("pole „{}” nie jest tekstem", key)));
    return v->get<std::string>();
}

std::optional<std::string> as_sha1(std::string text) {
    if (text.size() != 40) return std::nullopt;
    // Uppercase hex is lowered in place before the digit test, so an uppercase 40-character hash
    // comes back lowercase. Any other length or any non-hex character gives nullopt.
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return text;
}

std::string_view asset_scope_text(AssetScope scope) { return scope == AssetScope::Full ? "full" : "essential"; }

bool is_safe_identifier(std::string_view id) {
    // Ids are limited to 64 characters of letters, digits and + - . _ with no leading dot, so
    // "..", ".hidden" and anything with a slash are refused. These ids become file and folder
    // names.
    if (id.empty() || id.size() > 64 || id.front() == '.') return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

AssetsError unsafe_identifier(std::string_view label, std::string_view id) {
    return AssetsError::download(fmt::format("niebezpieczny identyfikator ({}): {}", label, id));
}

std::expected<VersionDownloads, AssetsError> parse_version_downloads(const Json& value) {
    const Json* downloads = TRY(object_key(value, "downloads"));
    const Json* client = TRY(object_key(*downloads, "client"));
    const Json* index = TRY(object_key(value, "assetIndex"));
    VersionDownloads out;
    out.index_id = TRY(text_field(*index, "id"));
    // The index id is checked before anything builds a path from it. The first missing or
    // malformed field ends parsing with its own error through TRY.
    if (!is_safe_identifier(out.index_id)) return std::unexpected(unsafe_identifier("asset index", out.index_id));
    out.client_url = TRY(text_field(*client, "url"));
    out.client_sha1 = TRY(sha1_field(*client, "sha1"));
    out.client_size = TRY(size_field(*client, "size", kMaxClientSize));
    out.index_url = TRY(text_field(*index, "url"));
    out.index_sha1 = TRY(sha1_field(*index, "sha1"));
    out.index_size = TRY(size_field(*index, "size", kMaxIndexSize));
    return out;
}

bool is_essential_asset(std::string_view name) {
    if (name == "minecraft/sounds.json" || name == "pack.mcmeta") return true;
    for (std::string_view prefix :
         {"minecraft/lang/", "minecraft/font/", "minecraft/textures/", "minecraft/resourcepacks/", "icons/"})
        if (name.starts_with(prefix)) return true;
    return false;
}

std::vector<ObjectRef> select_objects(const std::vector<AssetObject>& objects, AssetScope scope) {
    std::vector<ObjectRef> out;
    std::unordered_set<std::string_view> taken;
    for (const auto& o : objects) {
        if (scope == AssetScope::Essential && !is_essential_asset(o.name)) continue;
        // A hash already taken is skipped, so objects that share one file are listed once, in
        // first-seen order. The views in taken point into objects, which outlives the loop.
        if (!taken.insert(o.hash).second) continue;
        out.push_back({o.hash, o.size});
    }
    return out;
}

namespace {

#ifdef _WIN32
// Windows has no descriptor-relative stat; each object is looked up by its full path.
class ObjectsFolder {
public:
    explicit ObjectsFolder(const fs::path& assets_dir) : dir_(assets_dir / "objects") {}

    // The length check keeps substr(0, 2) valid. symlink_status makes a link at the object path
    // count as not stored, and a size mismatch does too.
    bool stored(const ObjectRef& o) const {
        if (o.hash.size() != 40) return false;
        std::error_code ec;
        const auto path = dir_ / o.hash.substr(0, 2) / o.hash;
        const auto st = fs::symlink_status(path, ec);
        if (ec || !fs::is_regular_file(st)) return false;
        const auto size = fs::file_size(path, ec);
        return !ec && size == o.size;
    }

private:
    fs::path dir_;
};
#else
// The objects folder, opened once so that each object costs one fstatat of a two-part relative path.
class ObjectsFolder {
public:
    // A failed open leaves fd_ negative, and stored then reports every object as absent.
    explicit ObjectsFolder(const fs::path& assets_dir) : fd_(sys::open_folder(assets_dir / "objects")) {}
    ~ObjectsFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so that only the destructor closes the descriptor, exactly once.
    ObjectsFolder(const ObjectsFolder&) = delete;
    ObjectsFolder& operator=(const ObjectsFolder&) = delete;

    bool stored(const ObjectRef& o) const {
        // Hashes come checked as 40 hex digits, so the relative path cannot leave the folder.
        if (fd_ < 0 || o.hash.size() != 40) return false;
        // Two hash characters, a slash, the full hash and a terminating zero make 44 bytes.
        char rel[2 + 1 + 40 + 1];
        std::memcpy(rel, o.hash.data(), 2);
        rel[2] = '/';
        std::memcpy(rel + 3, o.hash.data(), 40);
        rel[43] = 0;
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW, a symlink at the object path fails S_ISREG. Such an object, or
        // one whose size differs, counts as missing.
        if (::fstatat(fd_, rel, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == o.size;
    }

private:
    int fd_;
};
#endif

}  // namespace

// Returns, in the order of wanted, each ref that is not present as a regular file of exactly its
// size.
std::vector<ObjectRef> missing_objects(const fs::path& assets_dir, const std::vector<ObjectRef>& wanted) {
    const ObjectsFolder folder(assets_dir);
    std::vector<ObjectRef> out;
    for (const auto& o : wanted)
        if (!folder.stored(o)) out.push_back(o);
    return out;
}

bool all_objects_stored(const fs::path& assets_dir, const std::vector<ObjectRef>& wanted) {
    const ObjectsFolder folder(assets_dir);
    // Stops at the first absent object. A complete set costs one stat per object; an incomplete
    // one costs fewer.
    for (const auto& o : wanted)
        if (!folder.stored(o)) return false;
    return true;
}

std::string sha1_hex(std::string_view bytes) { return hex_encode(sha1(bytes)); }

std::expected<void, AssetsError> write_file_via_part(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        if (auto made = create_dirs(path.parent_path()); !made)
            return std::unexpected(AssetsError::io(made.error().display()));
    }
    const fs::path part = partial_file_path(path);
    if (auto written = write_temporary_file(part, bytes); !written) {
        std::error_code ec;
        fs::remove(part, ec);  // a half-written temporary file helps no one
        return std::unexpected(AssetsError::io(written.error().root()));
    }
    // If the rename cannot replace the target, this callback lets the commit accept an existing
    // target that already holds the same bytes. The read is capped at their length.
    return commit_partial_file(part, path, [&](const fs::path& existing) {
        auto content = read_file(existing, bytes.size());
        return content && *content == bytes;
    });
}

fs::path version_json_path(const MojangFolders& folders, std::string_view version) {
    return folders.versions / std::string(version) / fmt::format("{}.json", version);
}

fs::path version_jar_path(const MojangFolders& folders, std::string_view version) {
    return folders.versions / std::string(version) / fmt::format("{}.jar", version);
}

fs::path asset_index_path(const MojangFolders& folders, std::string_view index_id) {
    return folders.assets / "indexes" / fmt::format("{}.json", index_id);
}

fs::path complete_marker_path(const MojangFolders& folders) { return folders.assets / kCompleteMarkerName; }

Json read_complete_marker(const fs::path& assets_dir) {
    auto json = read_json_file(assets_dir / kCompleteMarkerName, kManifestLimit);
    if (!json || !json->is_object()) return Json::object();
    return std::move(*json);
}

void write_complete_marker(const MojangFolders& folders, std::string_view version, AssetScope scope) {
    const auto local = probe_local_version(folders, version);
    // Without a usable local description and index file there is no index hash to record, so
    // nothing is written.
    if (!local) return;
    Json marker = read_complete_marker(folders.assets);
    const std::string key(version);
    bool keep_full = false;
    if (auto it = marker.find(key); it != marker.end() && it->is_object()) {
        const auto s = it->find("scope");
        const auto i = it->find("index");
        keep_full = s != it->end() && s->is_string() && *s == "full" && i != it->end() && i->is_string() &&
                    *i == local->index_sha1;
    }
    // A Full record survives an essential write while the index hash is unchanged. For example,
    // {scope: full, index: X} stays full after an essential write with index X, but index Y
    // records essential.
    const AssetScope recorded = scope == AssetScope::Full || keep_full ? AssetScope::Full : AssetScope::Essential;
    Json entry = Json::object();
    entry["scope"] = asset_scope_text(recorded);
    entry["index"] = local->index_sha1;
    marker[key] = std::move(entry);
    (void)write_file_via_part(complete_marker_path(folders), to_pretty_json(marker));
}

bool drop_complete_marker(const fs::path& assets_dir) {
    // Reports success only when the removal call returns 0.
    return sys::remove_file(assets_dir / kCompleteMarkerName) == 0;
}

std::optional<VersionDownloads> probe_local_version(const MojangFolders& folders, std::string_view version) {
    auto local = read_local_description(folders, version);
    // The index file must be a plain file, with links refused, before the description counts as
    // locally present.
    if (!local || !is_plain_file(asset_index_path(folders, local->index_id), Links::Refuse)) return std::nullopt;
    return local;
}

bool assets_complete(const MojangFolders& folders, std::string_view version, AssetScope scope) {
    // Unlike the marker path, this reads and parses the index and stats each selected object.
    const auto local = read_local_description(folders, version);
    if (!local) return false;
    const auto index = read_file(asset_index_path(folders, local->index_id), kMaxIndexSize);
    if (!index) return false;
    const auto objects = parse_asset_index(*index);
    if (!objects) return false;
    return all_objects_stored(folders.assets, select_objects(*objects, scope));
}

bool ensure_assets(const MojangFolders& folders, std::string_view version, AssetScope scope) {
    // An unsafe version string is refused before it becomes a folder and file name.
    if (!is_safe_identifier(version)) return false;
    const Json marker = read_complete_marker(folders.assets);
    if (auto it = marker.find(std::string(version)); it != marker.end() && it->is_object()) {
        const auto s = it->find("scope");
        // A full entry satisfies either scope; an essential entry satisfies only an essential
        // request.
        const bool scope_ok =
            s != it->end() && s->is_string() && (*s == "full" || (*s == "essential" && scope == AssetScope::Essential));
        if (scope_ok) {
            const auto local = probe_local_version(folders, version);
            const auto i = it->find("index");
            // The entry is trusted only when its index hash equals the current local one. A
            // changed description therefore forces the full scan.
            if (local && i != it->end() && i->is_string() && *i == local->index_sha1) return true;
        }
    }
    if (!assets_complete(folders, version, scope)) return false;
    write_complete_marker(folders, version, scope);
    return true;
}

void sweep_stale_parts(const fs::path& folder, fs::file_time_type start) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto dot = name.rfind('.');
        // Only names ending in ".part" with something before the dot are considered, such as
        // "x.123.part". A bare ".part" has its dot at 0 and is skipped.
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "part") continue;
        std::error_code t_ec;
        const auto written = fs::last_write_time(it->path(), t_ec);
        // A file is removed only when it was written before start and more than 600 seconds before
        // it. Later files, files 10 minutes old or younger, and files whose time cannot be read
        // are kept.
        if (t_ec || written >= start || start - written <= std::chrono::seconds(600)) continue;
        fs::remove(it->path(), t_ec);
    }
}

}  // namespace mv::assets
