#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>

#include "mv/skins/textures.hpp"

namespace mv::skins {

namespace {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

// libpng reports through longjmp: keep its warnings quiet and its errors to the jump.
void ignore_warning(png_structp, png_const_charp) {}
void jump_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t rowbytes = 0;
    int color_type = 0;
};

// No C++ object with a destructor lives in the two functions that set a jump point: a longjmp out of
// libpng would skip it.
bool read_header(png_structp png, png_infop info, Header* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    // Before libpng sizes (and clears) its row buffers from the header: a hostile width would
    // otherwise have it allocate and zero gigabytes here.
    const std::uint64_t width = png_get_image_width(png, info);
    const std::uint64_t height = png_get_image_height(png, info);
    if (width * 8 > kPngMemoryLimit || width * height > kPngMemoryLimit / 4) return false;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->rowbytes = png_get_rowbytes(png, info);
    out->color_type = png_get_color_type(png, info);
    return png_get_bit_depth(png, info) == 8;
}

bool read_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

std::size_t channels_of(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 0;  // palette left unexpanded
    }
}

std::vector<std::uint8_t> to_rgba(const std::vector<std::uint8_t>& px, std::size_t pixels, std::size_t channels) {
    std::vector<std::uint8_t> out(pixels * 4);
    const std::uint8_t* p = px.data();
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < pixels; ++i, p += channels, o += 4) {
        switch (channels) {
            case 1: o[0] = o[1] = o[2] = p[0], o[3] = 255; break;
            case 2: o[0] = o[1] = o[2] = p[0], o[3] = p[1]; break;
            case 3: o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255; break;
            default: std::memcpy(o, p, 4); break;
        }
    }
    return out;
}

}  // namespace

std::optional<DecodedImage> decode_png_rgba8(std::span<const std::uint8_t> bytes) {
    PngReader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_on_error, ignore_warning);
    if (!r.png) return std::nullopt;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return std::nullopt;

    // The dimensions libpng accepts are left to the memory limit below; single chunks may not take more
    // than that limit either.
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(r.png, kPngMemoryLimit);
    // That chunk limit is only a benign error, which libpng turns into a warning, so a text, palette
    // suggestion or profile chunk declaring 2 GiB would still be allocated and zeroed before its data
    // is found missing. The pixels need none of them: every chunk but the image's own is skipped unread.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    MemoryReader reader{bytes.data(), bytes.size(), 0};
    png_set_read_fn(r.png, &reader, read_from_memory);

    Header h;
    if (!read_header(r.png, r.info, &h)) return std::nullopt;
    const std::size_t channels = channels_of(h.color_type);
    if (channels == 0 || h.width == 0 || h.height == 0) return std::nullopt;

    // Both the decoded rows and the RGBA result fit the limit (checked in read_header).
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    if (h.rowbytes != std::size_t{h.width} * channels) return std::nullopt;
    const std::size_t buffer_size = h.rowbytes * h.height;

    std::vector<std::uint8_t> buffer;
    std::vector<png_bytep> rows;
    try {
        buffer.assign(buffer_size, 0);
        rows.resize(h.height);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    for (std::uint32_t y = 0; y < h.height; ++y) rows[y] = buffer.data() + std::size_t{y} * h.rowbytes;
    if (!read_rows(r.png, rows.data())) return std::nullopt;

    DecodedImage image{h.width, h.height, {}};
    try {
        image.rgba = to_rgba(buffer, static_cast<std::size_t>(pixels), channels);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return image;
}

std::optional<DecodedImage> decode_png_rgba8(std::string_view png) {
    return decode_png_rgba8(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

}  // namespace mv::skins
