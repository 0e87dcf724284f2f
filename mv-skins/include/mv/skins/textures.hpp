#pragma once
// Skin textures: decoding a PNG skin into plain RGBA pixels, and finding the skin a player wears through
// Mojang's player lookup and session server, with a per-player cache on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/services.hpp"

namespace mv::skins {

namespace fs = std::filesystem;

// ---- decoding ----

struct DecodedImage {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows from the top, no padding
};

// What the decoder may allocate, and so also the largest RGBA result: a skin file of 256 KiB can inflate
// to hundreds of megabytes, so a header's dimensions are never trusted beyond this.
inline constexpr std::uint64_t kPngMemoryLimit = 64ull << 20;

// The first image of a whole PNG file as 8-bit RGBA; nothing for any failure (damaged data, a checksum
// mismatch, dimensions beyond the memory limit). Palette, low-depth and transparency are expanded,
// 16-bit samples cut to their high byte.
std::optional<DecodedImage> decode_png_rgba8(std::span<const std::uint8_t> png);
std::optional<DecodedImage> decode_png_rgba8(std::string_view png);

// ---- lookup ----

inline constexpr std::uint64_t kSkinCacheFreshSeconds = 900;
inline constexpr std::size_t kSkinDownloadLimit = 262144;
inline constexpr std::size_t kTextureUrlLimit = 200;  // an address must be shorter
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

struct SkinLookup {
    std::string name;
    std::string uuid;  // 32 hex digits as used for the requests
    std::string data_url;
    bool slim = false;

    bool operator==(const SkinLookup&) const = default;
};

// Base addresses ("scheme://host[:port]", no final "/") of the three services a lookup asks.
struct SkinHosts {
    std::string mojang_api;  // player lookup
    std::string session;     // session server
    std::string textures;    // skin texture host
    fs::path ca_file;        // an extra trusted authority; tests with HTTPS fakes only

    static SkinHosts production();
    // The three services on the launcher's effective bases.
    static SkinHosts from_bases(const ServiceBases& bases, fs::path ca_file = {});
};

struct SkinLookupEnv {
    fs::path cache_dir;  // the "skins" folder inside the data folder's cache
    SkinHosts hosts;
};

// 1..16 ASCII letters, digits or underscores.
bool is_player_name(std::string_view name);
// Exactly 32 hexadecimal digits of either case.
bool is_profile_id(std::string_view id);

// The player's current skin by name, or by profile id when a usable one is given; a finished sentence
// for the user on failure. Blocks on the network and the disk.
Result<SkinLookup> skin_of_name(const SkinLookupEnv& env, std::string_view name, std::optional<std::string_view> uuid);

// The cached skin of a profile id when its entry is at most `max_age` seconds old; never an error.
std::optional<SkinLookup> skin_cache_lookup(const fs::path& cache_dir, std::string_view uuid, std::uint64_t max_age);

// Writes the PNG and the compact meta record of a lookup; every failure is ignored.
void skin_cache_store(const fs::path& cache_dir, const SkinLookup& lookup, std::string_view png);

std::string png_data_url(std::string_view png);

// The first "http://" form of the texture host's https base rewritten to https; a loopback base of a
// test is plain http and leaves the address as it is.
std::string normalize_texture_url(std::string_view url, std::string_view textures_base);
// The address when it starts with the texture host's base and a slash and is shorter than 200 bytes.
std::optional<std::string> keep_if_textures_url(std::optional<std::string> url, std::string_view textures_base);

// Seconds since 1970 from the system clock; 0 before 1970.
std::uint64_t unix_now();

}  // namespace mv::skins
