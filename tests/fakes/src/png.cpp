/*
 * Builds PNG images in memory for tests from a PngSpec, using libpng. encode_png creates the
 * libpng write and info structures, hands them to write_all, and frees them whatever the outcome.
 * write_all sets the header, an optional palette, transparency and comment, then streams every row
 * into a std::string through a write callback. libpng reports errors by jumping back to the setjmp
 * in write_all, which turns them into false and then into a runtime_error. rgba_png covers the
 * 8-bit RGBA case, and skin_pixels makes deterministic RGBA data to feed it.
 */
#include "mv/fakes/png.hpp"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace mv::fakes {

namespace {

void append_out(png_structp png, png_bytep data, png_size_t length) {
    // The I/O pointer is the string passed to png_set_write_fn, so each chunk libpng emits is
    // appended to the caller's buffer in order.
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
void no_flush(png_structp) {}

bool write_all(png_structp png, png_infop info, const PngSpec& s, std::string* out) {
    // libpng errors long-jump back here with a nonzero value, so this must run before any call
    // that can fail.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, append_out, no_flush);
    png_set_compression_level(png, s.compression_level);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // The palette is read as flat RGB triples and a tail of one or two bytes is dropped, so 7
    // bytes give 2 entries.
    for (std::size_t i = 0; i + 2 < s.palette.size(); i += 3)
        palette.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 key{};
    if (!s.trns.empty()) {
        if (s.color_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
        } else {
            // Without a palette, tRNS is a single colour key: grey and red both take the first
            // value, and green and blue take the next two values or 0.
            key.gray = s.trns[0];
            key.red = s.trns[0];
            key.green = s.trns.size() > 1 ? s.trns[1] : 0;
            key.blue = s.trns.size() > 2 ? s.trns[2] : 0;
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_text text{};
    std::string comment = s.text_comment.value_or("");
    if (s.text_comment) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = comment.data();
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    // Each row points into s.rows at y × rowbytes, so rows must hold height × rowbytes bytes; 4
    // pixels of 8-bit RGBA give 16 bytes a row.
    std::vector<png_bytep> rows(s.height);
    for (std::uint32_t y = 0; y < s.height; ++y)
        rows[y] = const_cast<png_bytep>(s.rows.data() + std::size_t{y} * rowbytes);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

}  // namespace

std::string encode_png(const PngSpec& spec) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    const bool ok = write_all(png, info, spec, &out);
    // Freed on both paths, before the throw, so a failed write keeps neither structure.
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("test PNG could not be written");
    return out;
}

std::string rgba_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                     int compression_level) {
    return encode_png({.width = width,
                       .height = height,
                       .color_type = 6,
                       .bit_depth = 8,
                       .rows = rgba,
                       .compression_level = compression_level});
}

std::vector<std::uint8_t> skin_pixels(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &px[(std::size_t{y} * width + x) * 4];
            // Channel values wrap modulo 256: with seed 0, x = 70 gives 280, which is stored as
            // 24.
            p[0] = static_cast<std::uint8_t>(x * 4 + seed);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = static_cast<std::uint8_t>(x ^ y ^ seed);
            p[3] = 255;
        }
    return px;
}

}  // namespace mv::fakes
