#include <limits>

#include "mv/skins/textures.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/platform/clock.hpp"

namespace mv::skins {

namespace {

// The meta record is a few dozen bytes; anything near this is not ours.
constexpr std::uint64_t kMetaLimit = 64 * 1024;

struct CacheMeta {
    std::string name;
    std::string uuid;
    bool slim = false;
    std::uint64_t fetched = 0;
};

std::optional<CacheMeta> read_meta(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& o = *parsed;
    auto name = o.find("name");
    auto uuid = o.find("uuid");
    auto slim = o.find("slim");
    auto fetched = o.find("fetched");
    if (name == o.end() || uuid == o.end() || slim == o.end() || fetched == o.end()) return std::nullopt;
    auto n = json_string(*name);
    auto u = json_string(*uuid);
    auto s = json_bool(*slim);
    auto f = json_u64(*fetched);
    if (!n || !u || !s || !f) return std::nullopt;
    return CacheMeta{std::move(*n), std::move(*u), *s, *f};
}

}  // namespace

std::uint64_t unix_now() {
    const std::uint64_t t = platform::utc_file_time_now();
    if (t < platform::kUnixEpochFileTime) return 0;
    return (t - platform::kUnixEpochFileTime) / 10'000'000;
}

std::string png_data_url(std::string_view png) { return std::string(kPngDataUrlPrefix) + base64_encode(png); }

std::optional<SkinLookup> skin_cache_lookup(const fs::path& cache_dir, std::string_view uuid, std::uint64_t max_age) {
    // The id names the files; only a well-formed one may become a path.
    if (!is_profile_id(uuid)) return std::nullopt;
    auto text = read_file(cache_dir / (std::string(uuid) + ".json"), kMetaLimit);
    if (!text) return std::nullopt;
    auto meta = read_meta(*text);
    if (!meta) return std::nullopt;
    // A clock before 1970 reads 0 and makes every entry look fresh.
    const std::uint64_t now = unix_now();
    const std::uint64_t age = now > meta->fetched ? now - meta->fetched : 0;
    if (age > max_age) return std::nullopt;
    auto png = read_file(cache_dir / (std::string(uuid) + ".png"), kSkinDownloadLimit);
    if (!png) return std::nullopt;
    return SkinLookup{std::move(meta->name), std::move(meta->uuid), png_data_url(*png), meta->slim};
}

void skin_cache_store(const fs::path& cache_dir, const SkinLookup& lookup, std::string_view png) {
    if (!is_profile_id(lookup.uuid)) return;
    if (!create_dirs(cache_dir)) return;
    Json meta = Json::object();
    meta["name"] = lookup.name;
    meta["uuid"] = lookup.uuid;
    meta["slim"] = lookup.slim;
    meta["fetched"] = unix_now();
    // Lookups of the same player may run at once, and a reader must never take a half-written image.
    (void)write_file_atomic(cache_dir / (lookup.uuid + ".png"), png);
    (void)write_file_atomic(cache_dir / (lookup.uuid + ".json"), to_compact_json(meta));
}

}  // namespace mv::skins
