#pragma once
// Cape images: the address form that names an image by its SHA-256 on the content server, the
// download that proves the bytes against it, and the decoding that checks format, size and frames and
// brings every frame to 128 by 128 RGBA. All limits are checked before memory is taken.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/friends/transport.hpp"

namespace mv::friends {

inline constexpr std::string_view kCapeUrlInvalid = "CAPE_URL_INVALID";
inline constexpr std::string_view kCapeNetwork = "CAPE_NETWORK";
inline constexpr std::string_view kCapeTooLarge = "CAPE_TOO_LARGE";
inline constexpr std::string_view kCapeHashInvalid = "CAPE_HASH_INVALID";
inline constexpr std::string_view kCapeImageInvalid = "CAPE_IMAGE_INVALID";
inline constexpr std::string_view kCapeDimensionsInvalid = "CAPE_DIMENSIONS_INVALID";

inline constexpr std::size_t kCapeFileLimit = 8'388'608;
inline constexpr std::size_t kCapeFrameLimit = 120;
inline constexpr std::uint64_t kCapePixelBudget = 33'554'432;  // across all kept frames, before scaling
inline constexpr std::size_t kCapeDecoderMemory = 33'554'432;
inline constexpr int kCapeDecoderMaxSide = 2048;
inline constexpr int kCapePreviewSide = 128;

enum class CapeLayout { Minecraft, Face };
std::string_view cape_layout_name(CapeLayout layout);
std::optional<CapeLayout> parse_cape_layout(std::string_view name);

// The 64 digits of a well-formed cape image address, or none: "<content base>/cosmetics/capes/" + 64
// lower-case hex digits + ".png" or ".gif", nothing else.
std::optional<std::string> cape_address_digest(std::string_view content_base, std::string_view address);

// Downloads and proves the image: "CAPE_URL_INVALID" (before any request), "CAPE_NETWORK",
// "CAPE_TOO_LARGE", "CAPE_HASH_INVALID".
Result<std::string> fetch_cape(const FriendsServices& services, std::string_view address);

struct DecodedCape {
    std::vector<std::string> frames;  // 1..120 frames of 128 x 128 x 4 bytes, RGBA, rows from the top
    CapeLayout layout = CapeLayout::Minecraft;
};

// Whether the image size meets the layout's rule.
bool cape_size_fits(CapeLayout layout, std::uint32_t width, std::uint32_t height);

// "CAPE_TOO_LARGE", "CAPE_IMAGE_INVALID", "CAPE_DIMENSIONS_INVALID".
Result<DecodedCape> decode_cape_image(std::string_view bytes, CapeLayout layout);

// Whether the bytes are a complete PNG of exactly 128 x 128, RGBA, 8 bits per sample.
bool is_preview_png(std::string_view bytes);

// A PNG (RGBA, 8 bits per sample) of `rgba`, `width` x `height` pixels.
Result<std::string> encode_png_rgba(std::string_view rgba, int width, int height);

}  // namespace mv::friends
