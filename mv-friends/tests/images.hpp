/*
 * Builds raw RGBA pictures as byte strings and reads or writes single pixels in them. Pictures are
 * turned into PNG through encode_png_rgba, or into minimal GIF89a files built by hand. gif_of
 * writes the header, the screen size and a fixed four-entry palette, then each frame's descriptor
 * with its LZW data from lzw_3bit, then the trailer. tiny_frames_gif repeats a one-pixel frame so
 * that frame-count tests stay cheap.
 */
#pragma once
// Small test images: RGBA pictures, PNG files of them, and GIF files written by hand (a 4-colour
// palette, LZW codes kept at 3 bits by a clear code after every two pixels).

#include <cstdint>
#include <string>
#include <vector>

#include "mv/common/crypto.hpp"
#include "mv/friends/capes.hpp"

namespace mv::friends::testing {

struct Rgba {
    std::uint8_t r, g, b, a;
};

inline std::string picture(int w, int h, Rgba fill) {
    // Pixels are stored row by row, four bytes each in r, g, b, a order, and every pixel takes the
    // fill colour.
    std::string out;
    out.reserve(std::size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) out += {char(fill.r), char(fill.g), char(fill.b), char(fill.a)};
    return out;
}
inline void set_pixel(std::string& pic, int w, int x, int y, Rgba c) {
    // Byte offset of pixel (x, y): for w 3, x 1 and y 2 it is (2*3+1)*4 = 28.
    const std::size_t at = (std::size_t(y) * w + x) * 4;
    pic[at] = char(c.r), pic[at + 1] = char(c.g), pic[at + 2] = char(c.b), pic[at + 3] = char(c.a);
}
inline Rgba pixel(const std::string& pic, int w, int x, int y) {
    const std::size_t at = (std::size_t(y) * w + x) * 4;
    return {std::uint8_t(pic[at]), std::uint8_t(pic[at + 1]), std::uint8_t(pic[at + 2]), std::uint8_t(pic[at + 3])};
}
inline bool operator==(Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
inline std::ostream& operator<<(std::ostream& o, Rgba c) {
    return o << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

inline std::string png_of(int w, int h, Rgba fill = {10, 20, 30, 255}) {
    return encode_png_rgba(picture(w, h, fill), w, h).value();
}

// Palette: 0 red, 1 green, 2 blue, 3 white.
struct GifFrame {
    std::uint16_t left = 0, top = 0, w = 1, h = 1;
    std::vector<std::uint8_t> indices;  // w * h palette indices
};

// Writes the low byte first, as GIF stores its 16-bit fields.
inline void le16(std::string& s, std::uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}

inline std::string lzw_3bit(const std::vector<std::uint8_t>& indices) {
    // The stream opens with clear code 4 and closes with end code 5. A clear after every second
    // pixel resets the decoder's table, so the code width never has to grow past 3 bits.
    std::vector<int> codes{4};
    for (std::size_t i = 0; i < indices.size(); ++i) {
        codes.push_back(indices[i]);
        if (i % 2 == 1) codes.push_back(4);
    }
    codes.push_back(5);
    std::string bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    // Codes are packed least significant bit first. For indices {1}, the codes 4, 1, 5 make acc 4
    // + 8 + 320 = 332, which is emitted as bytes 76 and 1.
    for (int c : codes) {
        acc |= std::uint32_t(c) << bits;
        bits += 3;
        while (bits >= 8) {
            bytes += char(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) bytes += char(acc & 0xFF);
    std::string blocks;
    // The data is split into sub-blocks of at most 255 bytes, each led by its length; the final
    // zero byte ends the frame's data.
    for (std::size_t at = 0; at < bytes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, bytes.size() - at);
        blocks += char(n);
        blocks += bytes.substr(at, n);
    }
    return blocks + '\0';
}

inline std::string gif_of(std::uint16_t sw, std::uint16_t sh, const std::vector<GifFrame>& frames) {
    std::string s = "GIF89a";
    le16(s, sw);
    le16(s, sh);
    s += {char(0x91), 0, 0};
    // Four palette entries of three bytes each, in the order listed above GifFrame.
    s += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
    for (const auto& f : frames) {
        s += char(0x2C);
        le16(s, f.left), le16(s, f.top), le16(s, f.w), le16(s, f.h);
        s += char(0);
        s += char(2);  // LZW minimum code size
        s += lzw_3bit(f.indices);
    }
    return s + char(0x3B);
}

// `count` frames that each paint one pixel at the top left.
inline std::string tiny_frames_gif(std::uint16_t sw, std::uint16_t sh, int count) {
    std::vector<GifFrame> frames(count, GifFrame{0, 0, 1, 1, {1}});
    return gif_of(sw, sh, frames);
}

}  // namespace mv::friends::testing
