/*
 * Brings a skin into the library from a data URL, an https link or a player lookup. Each path
 * obtains the PNG bytes first, network included, then calls add_skin_file and answers
 * list_skin_cards. add_skin_file checks the image before taking library_mutex and holds it from
 * load_skin_library to save_skin_library, so no network call runs under the lock. Failures to
 * write the image or the library carry the kSkinNotStored code, unlike image and full-library
 * errors.
 */
#include "mv/skins/add.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "mv/auth/transport.hpp"
#include "mv/http/get.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "mv/platform/clock.hpp"

namespace mv::skins {

namespace {

constexpr std::string_view kNotPng = "This is not a PNG image.";
constexpr std::string_view kHttps = "https://";

bool looks_like_png(std::string_view b) {
    // Only the length and the first four signature bytes are checked here; decode_png_rgba8 judges
    // the rest.
    return b.size() >= 8 && static_cast<unsigned char>(b[0]) == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}

// The slim model leaves the outer arm column transparent: x = 55, rows 20..31 of a 64x64 skin.
bool has_slim_arms(const DecodedImage& image) {
    // A 64-pixel row is 256 RGBA bytes; x = 55 starts at byte 220 and its alpha is byte 223, so
    // any non-zero alpha in rows 20..31 means wide arms.
    for (std::size_t y = 20; y <= 31; ++y)
        if (image.rgba[y * 256 + 223] != 0) return false;
    return true;
}

// The model the image itself shows; a finished sentence for a file that is no usable skin.
Result<bool> check_skin_image(std::string_view png) {
    // The size is checked before decoding, so no file over 262144 bytes reaches the decoder.
    if (png.size() > kSkinFileLimit) return fail("The skin file is too large (256 KB at most).");
    if (!looks_like_png(png)) return fail(std::string(kNotPng));
    auto image = decode_png_rgba8(png);
    if (!image) return fail("The PNG could not be read.");
    // A 64x32 image is always the wide model; only 64x64 images are checked for slim arms.
    if (image->width == 64 && image->height == 32) return false;
    if (image->width == 64 && image->height == 64) return has_slim_arms(*image);
    return fail("A Minecraft skin is 64\u00d764 or 64\u00d732 pixels, this image is {}\u00d7{}.", image->width,
                image->height);
}

std::unexpected<Error> not_stored(std::string text) {
    return std::unexpected(Error(std::move(text)).with_code(kSkinNotStored));
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

SkinServices SkinServices::from_bases(const ServiceBases& bases, fs::path ca_file) {
    return {SkinHosts::from_bases(bases, std::move(ca_file)), auth::AuthEndpoints::from_bases(bases)};
}

SkinJobEnv SkinJobEnv::of(const SkinServices& services, fs::path data_dir,
                          std::shared_ptr<platform::DataProtector> protector) {
    return {std::move(data_dir), services.hosts, services.auth, std::move(protector), services.sessions};
}

SkinLookupEnv SkinJobEnv::lookup_env() const { return {data_dir / "cache" / "skins", hosts}; }

std::uint64_t now_unix_secs() {
    const std::uint64_t t = platform::utc_file_time_now();
    // The platform time ticks 10,000,000 times a second; times before the Unix epoch give 0.
    return t < platform::kUnixEpochFileTime ? 0 : (t - platform::kUnixEpochFileTime) / 10'000'000;
}

Result<std::string> add_skin_file(const fs::path& data_dir, std::string_view name, std::string_view source,
                                  std::string_view png, std::optional<bool> slim, bool equip, std::string_view owner) {
    const bool image_slim = TRY(check_skin_image(png));
    // The pixels can only turn the model to slim; a caller's slim with wide-arm pixels still stays
    // slim.
    const bool model_slim = image_slim || slim.value_or(false);
    // The first 8 bytes of the SHA-256 give 16 hex digits, the form skin_file_path accepts;
    // identical PNG bytes always give the same id.
    const std::string id = hex_encode(sha256(png).substr(0, 8));

    std::lock_guard lock(library_mutex());
    Library lib = load_skin_library(data_dir);
    const bool history = !owner.empty() && (source == "account" || source == "history");
    auto present = std::ranges::find_if(lib.entries, [&](const Entry& e) { return e.id == id; });
    // A skin already in the library is not written again. Its name, model and favourite stay; only
    // an account or history import may give an unowned entry its owner.
    if (present != lib.entries.end()) {
        if (history) {
            auto unowned =
                std::ranges::find_if(lib.entries, [&](const Entry& e) { return e.id == id && e.owner.empty(); });
            if (unowned != lib.entries.end()) {
                unowned->owner = std::string(owner);
                unowned->source = std::string(source);
            }
        }
    } else {
        // The full check applies only to new skins, so equipping or re-adding a stored one still
        // works at 200 entries.
        if (lib.entries.size() >= kMaxEntries) return fail("The skin library is full. Delete a skin first.");
        if (auto made = create_dirs(skins_dir(data_dir)); !made)
            return not_stored(fmt::format("Could not create the skins folder: {}", made.error().display()));
        if (auto written = write_file(*skin_file_path(data_dir, id), png); !written)
            return not_stored(fmt::format("Could not store the skin: {}", written.error().display()));
        lib.entries.push_back(Entry{.id = id,
                                    .name = std::string(utf8::truncate(clean_skin_name(name), kMaxNameChars)),
                                    .source = std::string(source),
                                    .slim = model_slim,
                                    .favorite = false,
                                    .added = now_unix_secs(),
                                    .owner = std::string(owner)});
    }
    // Equipping applies to an already present skin as well.
    if (equip) lib.equipped = id;
    if (auto saved = save_skin_library(data_dir, lib); !saved) return not_stored(saved.error().display());
    return id;
}

Result<std::string> decode_png_data_url(std::string_view data_url) {
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    if (!data_url.starts_with(kPrefix)) return fail(std::string(kNotPng));
    // Blanks around the base64 text are trimmed before decoding.
    auto bytes = base64_decode(utf8::trim(data_url.substr(kPrefix.size())));
    if (!bytes) return fail("The image data is damaged.");
    return std::move(*bytes);
}

std::string skin_name_from_file_name(std::string_view file_name) {
    // The last component of a Windows path: either separator counts, a drive prefix is no name.
    std::string_view rest = file_name;
    // A drive prefix is dropped first, so "C:\skins\Steve.png" yields the parts "", "skins" and
    // "Steve.png", and the stem "Steve".
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) rest.remove_prefix(2);
    std::string_view last;
    while (!rest.empty()) {
        const auto sep = rest.find_first_of("/\\");
        std::string_view part = rest.substr(0, sep);
        // Empty parts and "." are skipped, so a trailing separator leaves the previous component
        // as the name.
        if (!part.empty() && part != ".") last = part;
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    std::string_view stem = last == ".." ? std::string_view{} : last;
    // A dot at position 0 is kept, so ".hidden" stays whole; ".." was already emptied and gives
    // the default name.
    if (const auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
    if (utf8::trim(stem).empty()) return std::string(kDefaultSkinName);
    return std::string(stem);
}

bool is_skin_link(std::string_view url) {
    // The length limits are in bytes and checked before decoding; text that is not valid UTF-8 is
    // refused.
    if (url.size() < 8 || url.size() > 400 || !url.starts_with(kHttps)) return false;
    auto cps = utf8::decode(url);
    if (!cps) return false;
    return std::ranges::none_of(*cps, [](char32_t c) { return is_control(c) || utf8::is_white_space(c); });
}

std::string skin_name_from_link(std::string_view url) {
    while (url.starts_with(kHttps)) url.remove_prefix(kHttps.size());
    return fmt::format("Skin from {}", url.substr(0, url.find_first_of("/?#")));
}

Result<std::vector<SkinCard>> skin_add_file_blocking(const SkinJobEnv& env, std::string_view file_name,
                                                     std::string_view data_url) {
    const std::string png = TRY(decode_png_data_url(data_url));
    TRY(add_skin_file(env.data_dir, skin_name_from_file_name(file_name), "file", png, std::nullopt, false, ""));
    return list_skin_cards(env.data_dir);
}

Result<std::vector<SkinCard>> skin_add_url_blocking(const SkinJobEnv& env, std::string_view url) {
    const std::string_view link = utf8::trim(url);
    if (!is_skin_link(link)) return fail("Enter a link that starts with https://");
    auto agent = http::new_agent(env.hosts.ca_file);
    // The download is capped at the same limit check_skin_image enforces.
    auto png = http::get_bytes(*agent, link, kSkinFileLimit);
    if (!png) return fail("Could not download the skin: Network error: {}", png.error().display());
    TRY(add_skin_file(env.data_dir, skin_name_from_link(link), "url", *png, std::nullopt, false, ""));
    return list_skin_cards(env.data_dir);
}

Result<std::vector<SkinCard>> skin_add_name_blocking(const SkinJobEnv& env, std::string_view name) {
    const SkinLookup lookup = TRY(skin_of_name(env.lookup_env(), utf8::trim(name), std::nullopt));
    const std::string png = TRY(decode_png_data_url(lookup.data_url));
    // The lookup's model is passed as the caller's choice, which the pixels may still turn to
    // slim.
    TRY(add_skin_file(env.data_dir, lookup.name, "name", png, lookup.slim, false, ""));
    return list_skin_cards(env.data_dir);
}

}  // namespace mv::skins
