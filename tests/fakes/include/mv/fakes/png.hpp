#pragma once
// A PNG writer for test fixtures: any colour type and bit depth libpng writes, with a palette,
// a transparency chunk, interlacing and a chosen compression level, so that decoder tests can build
// each kind of file they need instead of keeping binary files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mv::fakes {

struct PngSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int color_type = 6;  // PNG colour type: 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
    int bit_depth = 8;
    // Packed rows exactly as the file holds them before filtering (16-bit samples big-endian).
    std::vector<std::uint8_t> rows{};
    std::vector<std::uint8_t> palette{};  // R, G, B per entry
    std::vector<std::uint8_t> trns{};     // palette alphas; or for gray/RGB the 16-bit key sample(s)
    bool interlaced = false;
    int compression_level = 6;
    std::optional<std::string> text_comment{};  // a tEXt chunk "Comment"
};

std::string encode_png(const PngSpec& spec);

// An 8-bit RGBA PNG of `rgba` (width * height * 4 bytes).
std::string rgba_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                     int compression_level = 6);

// A skin of the given size filled with opaque pixels that differ by position; `seed` changes the colours.
std::vector<std::uint8_t> skin_pixels(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0);

}  // namespace mv::fakes
