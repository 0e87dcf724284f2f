// Decoding and encoding of cape images on stb_image / stb_image_write, compiled here as private
// (static) copies so that nothing else in the program can clash with them. The decoder gets its memory
// through a per-thread budget, so a hostile image fails instead of taking what it asks for.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mv/friends/capes.hpp"

namespace {

// Bytes the decoder holds on this thread. cape_malloc and cape_realloc refuse any request that
// would push it past kCapeDecoderMemory, and cape_free gives the size back. Because it is
// thread_local, decodes on different threads each have their own budget.
thread_local std::size_t t_decoder_used = 0;
constexpr std::size_t kHeader = 16;  // keeps the block 16-byte aligned

// The requested size is stored in the header in front of the block, so cape_free and cape_realloc
// can read it back. The check is written as a subtraction, which cannot wrap while t_decoder_used
// stays within the budget.
void* cape_malloc(std::size_t n) {
    if (n > mv::friends::kCapeDecoderMemory - t_decoder_used) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    t_decoder_used += n;
    return p + kHeader;
}

// Steps back over the header, returns the recorded size to the budget and frees the block from its
// real start.
void cape_free(void* q) {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    std::size_t n = 0;
    std::memcpy(&n, p, sizeof n);
    t_decoder_used -= n;
    std::free(p);
}

// Only growth is charged. Shrinking always passes, and the counter moves by the difference: going
// from 100 to 40 bytes lowers it by 60. When realloc fails, the old block and the counter are left
// as they were.
void* cape_realloc(void* q, std::size_t n) {
    if (!q) return cape_malloc(n);
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    std::size_t old = 0;
    std::memcpy(&old, p, sizeof old);
    if (n > old && n - old > mv::friends::kCapeDecoderMemory - t_decoder_used) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(p, n + kHeader));
    if (!grown) return nullptr;
    std::memcpy(grown, &n, sizeof n);
    t_decoder_used = t_decoder_used - old + n;
    return grown + kHeader;
}

}  // namespace

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// stb refuses any side above this, a second bound behind cape_size_fits.
#define STBI_MAX_DIMENSIONS 2048
// Every decoder allocation goes through the budgeted allocators above.
#define STBI_MALLOC(sz) cape_malloc(sz)
#define STBI_REALLOC(p, newsz) cape_realloc(p, newsz)
#define STBI_FREE(p) cape_free(p)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace mv::friends {

namespace {

// Reads a big-endian 32-bit value; the caller must make sure bytes at..at+3 exist.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// Reads a little-endian 16-bit value, the byte order of the GIF screen size.
std::uint32_t le16(std::string_view b, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8);
}

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

struct PngHeader {
    std::uint32_t width, height;
    unsigned bit_depth, colour_type;
};

// The first chunk of a PNG must be its 13-byte IHDR.
std::optional<PngHeader> read_png_header(std::string_view b) {
    // 33 bytes cover the 8-byte signature, the chunk length and type, the 13 header bytes and
    // their CRC, so the reads up to offset 25 stay in range.
    if (b.size() < 33 || !b.starts_with(kPngSignature)) return std::nullopt;
    if (be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return PngHeader{be32(b, 16), be32(b, 20), static_cast<unsigned char>(b[24]), static_cast<unsigned char>(b[25])};
}

// Scales one decoded frame to the preview square. A Minecraft texture twice as wide as high stands in
// the top half of a transparent square first, so that its faces keep their place whatever its width.
std::string normalise_frame(const unsigned char* rgba, std::uint32_t w, std::uint32_t h, CapeLayout layout) {
    // Example: a Minecraft 64x32 texture gets a canvas 64 high. Preview rows whose scaled source
    // row is 32 or more are skipped and stay zeroed, which leaves the lower half transparent. A
    // Face image or a square one fills the whole canvas.
    const std::uint32_t canvas_h = (layout == CapeLayout::Minecraft && w != h) ? w : h;
    std::string out(std::size_t(kCapePreviewSide) * kCapePreviewSide * 4, '\0');
    for (std::uint32_t y = 0; y < std::uint32_t(kCapePreviewSide); ++y) {
        // Nearest-neighbour sampling: each preview pixel copies the one source pixel at its scaled
        // position.
        const std::uint32_t sy = y * canvas_h / kCapePreviewSide;
        if (sy >= h) continue;  // the transparent part of the canvas
        for (std::uint32_t x = 0; x < std::uint32_t(kCapePreviewSide); ++x) {
            const std::uint32_t sx = x * w / kCapePreviewSide;
            std::memcpy(&out[(std::size_t(y) * kCapePreviewSide + x) * 4], rgba + (std::size_t(sy) * w + sx) * 4, 4);
        }
    }
    return out;
}

// Each decode starts with the full budget, and the counter is set back to zero afterwards whatever
// the decoder left unfreed.
struct DecoderMemory {
    DecoderMemory() { t_decoder_used = 0; }
    ~DecoderMemory() { t_decoder_used = 0; }
};

// Owns the pixels stbi_load_from_memory returns, so every return path frees them.
struct StbImage {
    unsigned char* pixels = nullptr;
    ~StbImage() {
        if (pixels) stbi_image_free(pixels);
    }
};

// Walks the GIF frame by frame through stb's internal loader, so the frame limit and pixel budget
// are checked as each frame arrives.
Result<DecodedCape> decode_gif(std::string_view bytes, std::uint32_t w, std::uint32_t h, CapeLayout layout) {
    stbi__context s;
    stbi__start_mem(&s, reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()));
    auto g = std::make_unique<stbi__gif>();
    std::memset(g.get(), 0, sizeof(stbi__gif));
    // Frees the decoder's own buffers in the gif state on every exit; they come from the budgeted
    // allocator.
    struct FreeGif {
        stbi__gif* g;
        ~FreeGif() {
            STBI_FREE(g->out);
            STBI_FREE(g->background);
            STBI_FREE(g->history);
        }
    } free_gif{g.get()};

    DecodedCape cape{.frames = {}, .layout = layout};
    const std::size_t canvas_bytes = std::size_t(w) * h * 4;
    // The composed canvas two frames back, for frames that ask to restore the previous picture.
    std::string previous, two_back;
    for (;;) {
        int comp = 0;
        stbi_uc* frame = stbi__gif_load_next(
            &s, g.get(), &comp, 4, cape.frames.size() >= 2 ? reinterpret_cast<stbi_uc*>(two_back.data()) : nullptr);
        // At the trailer, stb's loader returns the context pointer itself, which ends the loop.
        if (frame == reinterpret_cast<stbi_uc*>(&s)) break;  // the trailer
        const std::uint64_t kept = cape.frames.size();
        // Counts the frame about to be kept. It is refused when the frame limit is already
        // reached, or when kept+1 frames of w*h pixels would exceed the pixel budget. This check
        // runs before the null check, so a failing frame past the limits is reported as too large.
        if (kept >= kCapeFrameLimit || (kept + 1) * w * h > kCapePixelBudget)
            return std::unexpected(Error::coded(kCapeTooLarge));
        if (!frame) return std::unexpected(Error::coded(kCapeImageInvalid));
        // The decoder's canvas is the logical screen; anything else would be a decoder fault.
        if (std::uint32_t(g->w) != w || std::uint32_t(g->h) != h)
            return std::unexpected(Error::coded(kCapeImageInvalid));
        cape.frames.push_back(normalise_frame(frame, w, h, layout));
        two_back = std::move(previous);
        previous.assign(reinterpret_cast<const char*>(frame), canvas_bytes);
    }
    // A GIF whose first block is the trailer has no frames and is refused.
    if (cape.frames.empty()) return std::unexpected(Error::coded(kCapeImageInvalid));
    return cape;
}

}  // namespace

// Minecraft: width a multiple of 64 from 64 to 1024, height equal to the width or half of it
// (64x32 and 128x128 pass, 96x48 fails). Face: at most 640x1024 in a 10:16 ratio, so 640x1024
// passes because 640*16 = 1024*10.
bool cape_size_fits(CapeLayout layout, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return false;
    if (layout == CapeLayout::Minecraft)
        return width % 64 == 0 && width >= 64 && width <= 1024 &&
               (height == width || std::uint64_t(height) * 2 == width);
    return width <= 640 && height <= 1024 && std::uint64_t(width) * 16 == std::uint64_t(height) * 10;
}

Result<DecodedCape> decode_cape_image(std::string_view bytes, CapeLayout layout) {
    // The cheap checks come first: file size, signature, then the declared size, all before any
    // pixel memory is taken.
    if (bytes.size() > kCapeFileLimit) return std::unexpected(Error::coded(kCapeTooLarge));
    const bool gif = bytes.size() >= 6 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"));
    const bool png = !gif && bytes.size() >= 8 && bytes.starts_with(kPngSignature);
    if (!gif && !png) return std::unexpected(Error::coded(kCapeImageInvalid));

    std::uint32_t w = 0, h = 0;
    if (gif) {
        if (bytes.size() < 10) return std::unexpected(Error::coded(kCapeImageInvalid));
        w = le16(bytes, 6);
        h = le16(bytes, 8);
    } else {
        const auto header = read_png_header(bytes);
        if (!header) return std::unexpected(Error::coded(kCapeImageInvalid));
        w = header->width;
        h = header->height;
    }
    // The size declared in the header is judged before decoding, so an image of the wrong size is
    // refused without being decoded.
    if (!cape_size_fits(layout, w, h)) return std::unexpected(Error::coded(kCapeDimensionsInvalid));

    // Declared before the branch, so the GIF and PNG paths both decode within a fresh budget.
    DecoderMemory memory;
    if (gif) return decode_gif(bytes, w, h, layout);

    int dw = 0, dh = 0, comp = 0;
    StbImage image{stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                         &dw, &dh, &comp, 4)};
    // The decoded size must equal the header size that cape_size_fits judged.
    if (!image.pixels || std::uint32_t(dw) != w || std::uint32_t(dh) != h)
        return std::unexpected(Error::coded(kCapeImageInvalid));
    return DecodedCape{.frames = {normalise_frame(image.pixels, w, h, layout)}, .layout = layout};
}

// Accepts only a PNG whose header declares a kCapePreviewSide square with bit depth 8 and colour
// type 6. It then decodes the file fully, so a cut or corrupt body is refused too; the pixels are
// discarded.
bool is_preview_png(std::string_view bytes) {
    const auto header = read_png_header(bytes);
    if (!header || header->width != std::uint32_t(kCapePreviewSide) ||
        header->height != std::uint32_t(kCapePreviewSide) || header->bit_depth != 8 || header->colour_type != 6)
        return false;
    DecoderMemory memory;
    int w = 0, h = 0, comp = 0;
    StbImage image{stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                         &w, &h, &comp, 4)};
    return image.pixels != nullptr;
}

Result<std::string> encode_png_rgba(std::string_view rgba, int width, int height) {
    // Rows must be tightly packed: exactly width*4 bytes each, with no padding.
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * std::size_t(height) * 4)
        return fail("the picture does not match its size");
    std::string out;
    // stb hands its output over in pieces; this callback appends each piece to out.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4))
        return fail("the picture could not be encoded");
    return out;
}

}  // namespace mv::friends
