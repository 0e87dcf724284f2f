// Skin PNG decoding: every colour type and depth ends as 8-bit RGBA, and damaged or hostile files yield
// nothing.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "mv/skins/textures.hpp"
#include "mv/fakes/png.hpp"

using mv::fakes::encode_png;
using mv::fakes::PngSpec;
using mv::skins::decode_png_rgba8;

namespace {

// Turns an int list into bytes, so that cases can write pixel rows and palettes inline.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// Rewrites the IHDR's width and height and its CRC, leaving the rest of the file as it was.
std::string with_dimensions(std::string png, std::uint32_t width, std::uint32_t height) {
    // After the 8-byte signature come IHDR's 4-byte length and its type at 12. Width sits at 16
    // and height at 20, and the 13 data bytes end at 28. The CRC over the type and data, 17 bytes
    // from 12, therefore goes at 29.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(16, width);
    put32(20, height);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    put32(29, static_cast<std::uint32_t>(crc));
    return png;
}

// The most memory the process has held since the last reset_peak_memory(), in KiB.
long peak_memory_kib() {
    // Reads VmHWM from the process status, in KiB, or returns -1 if no such line is found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
// Writes to clear_refs, so that the next VmHWM reading starts again from current use.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The length field is declared_length whatever data holds, so a chunk can claim more bytes than
// follow; the CRC still covers the type and the data actually written.
std::string chunk(std::string_view type, std::string_view data, std::uint32_t declared_length) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(declared_length >> (24 - 8 * i));
    out += type;
    out += data;
    const auto crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                           reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (24 - 8 * i));
    return out;
}

}  // namespace

TEST(DecodePng, ColourTypesBecomeRgba) {
    struct Case {
        const char* what;
        PngSpec spec;
        std::vector<std::uint8_t> rgba;
    };
    // RGB gains alpha 255. Palette indices map to entries, and a tRNS shorter than the palette
    // leaves the later entries opaque. 16-bit keeps the high byte. Low-depth gray scales up, so
    // 2-bit 1 and 4-bit 5 both give 85 (1*255/3 and 5*17). A gray tRNS key makes that value
    // transparent.
    const Case cases[] = {
        {"rgb",
         {.width = 2, .height = 1, .color_type = 2, .rows = bytes_of({1, 2, 3, 4, 5, 6})},
         bytes_of({1, 2, 3, 255, 4, 5, 6, 255})},
        {"palette with transparency",
         {.width = 3,
          .height = 1,
          .color_type = 3,
          .rows = bytes_of({0, 1, 2}),
          .palette = bytes_of({10, 11, 12, 20, 21, 22, 30, 31, 32}),
          .trns = bytes_of({0, 128})},
         bytes_of({10, 11, 12, 0, 20, 21, 22, 128, 30, 31, 32, 255})},
        {"palette without transparency",
         {.width = 2,
          .height = 1,
          .color_type = 3,
          .rows = bytes_of({1, 0}),
          .palette = bytes_of({10, 11, 12, 20, 21, 22})},
         bytes_of({20, 21, 22, 255, 10, 11, 12, 255})},
        {"16-bit rgba keeps the high bytes",
         {.width = 1, .height = 1, .color_type = 6, .bit_depth = 16, .rows = bytes_of({1, 99, 2, 98, 3, 97, 4, 96})},
         bytes_of({1, 2, 3, 4})},
        {"gray 1 bit",
         {.width = 3, .height = 1, .color_type = 0, .bit_depth = 1, .rows = bytes_of({0b10100000})},
         bytes_of({255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255})},
        {"gray 2 bits",
         {.width = 2, .height = 1, .color_type = 0, .bit_depth = 2, .rows = bytes_of({0b01110000})},
         bytes_of({85, 85, 85, 255, 255, 255, 255, 255})},
        {"gray 4 bits",
         {.width = 2, .height = 1, .color_type = 0, .bit_depth = 4, .rows = bytes_of({0x5F})},
         bytes_of({85, 85, 85, 255, 255, 255, 255, 255})},
        {"gray with a transparent key",
         {.width = 2, .height = 1, .color_type = 0, .rows = bytes_of({7, 9}), .trns = bytes_of({7})},
         bytes_of({7, 7, 7, 0, 9, 9, 9, 255})},
        {"gray with alpha",
         {.width = 2, .height = 1, .color_type = 4, .rows = bytes_of({7, 100, 9, 0})},
         bytes_of({7, 7, 7, 100, 9, 9, 9, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = decode_png_rgba8(encode_png(c.spec));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.spec.width);
        EXPECT_EQ(image->height, c.spec.height);
        EXPECT_EQ(image->rgba, c.rgba);
    }
}

TEST(DecodePng, SkinSizesComeBackPixelForPixel) {
    auto rgba = mv::fakes::skin_pixels(64, 64);
    rgba[3] = 0;  // one transparent pixel stays transparent
    auto image = decode_png_rgba8(mv::fakes::rgba_png(64, 64, rgba));
    ASSERT_TRUE(image);
    // 64 * 64 pixels at 4 bytes each is 16384 bytes.
    EXPECT_EQ(image->rgba.size(), 16384u);
    EXPECT_EQ(image->rgba, rgba);

    std::vector<std::uint8_t> rgb(64 * 32 * 3);
    // The i * 7 values wrap modulo 256, so neighbouring channels differ and a shifted channel
    // would show.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    auto legacy = decode_png_rgba8(encode_png({.width = 64, .height = 32, .color_type = 2, .rows = rgb}));
    ASSERT_TRUE(legacy);
    // At the 64x32 size, 2048 pixels make 8192 bytes; each green byte must be copied and each
    // alpha must be 255.
    ASSERT_EQ(legacy->rgba.size(), 8192u);
    for (std::size_t p = 0; p < 64 * 32; ++p) {
        EXPECT_EQ(legacy->rgba[p * 4 + 1], rgb[p * 3 + 1]);
        ASSERT_EQ(legacy->rgba[p * 4 + 3], 255) << p;
    }
}

TEST(DecodePng, InterlacedImageIsAssembledIntoRows) {
    auto rgba = mv::fakes::skin_pixels(64, 32, 9);
    // Interlacing stores the pixels in seven passes, and the decoder must hand them back in plain
    // row order.
    auto image = decode_png_rgba8(encode_png({.width = 64, .height = 32, .rows = rgba, .interlaced = true}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, rgba);
}

TEST(DecodePng, DamagedOrTruncatedFilesYieldNothing) {
    const std::string good = mv::fakes::rgba_png(64, 64, mv::fakes::skin_pixels(64, 64));
    std::string damaged = good;
    damaged[good.find("IDAT") + 10] ^= 0x55;  // compressed data no longer matches its CRC
    EXPECT_FALSE(decode_png_rgba8(damaged));
    // Half a file, the signature alone, the signature followed by garbage, and an empty input each
    // yield nothing.
    EXPECT_FALSE(decode_png_rgba8(good.substr(0, good.size() / 2)));
    EXPECT_FALSE(decode_png_rgba8(good.substr(0, 8)));
    EXPECT_FALSE(decode_png_rgba8(std::string_view("\x89PNG\r\n\x1a\n garbage")));
    EXPECT_FALSE(decode_png_rgba8(std::string_view()));
}

TEST(DecodePng, HostileDimensionsAreRefusedBeforeAllocating) {
    const std::string small = mv::fakes::rgba_png(4, 4, mv::fakes::skin_pixels(4, 4));
    for (auto [w, h] :
         {std::pair{0x7fffffffu, 0x7fffffffu}, {100000u, 100000u}, {4097u, 4096u}, {1u, 16777217u}, {8388609u, 1u}}) {
        reset_peak_memory();
        const long before = peak_memory_kib();
        EXPECT_FALSE(decode_png_rgba8(with_dimensions(small, w, h))) << w << "x" << h;
        // The peak may grow by less than 16 MiB, a bound that a refusal made after allocating the
        // rows would cross.
        EXPECT_LT(peak_memory_kib() - before, 16 * 1024) << w << "x" << h << ": rows were allocated";
    }
    // At the limit the header passes and the short image data is what fails.
    EXPECT_FALSE(decode_png_rgba8(with_dimensions(small, 4096, 4096)));
    // The unchanged size decodes, so the rewrite itself leaves the file valid.
    EXPECT_TRUE(decode_png_rgba8(with_dimensions(small, 4, 4)));
}

// 41 bytes: the signature, a header, and the start of a chunk that declares 2 GiB of data. Skins come from
// anyone (a file, a link, a player name), so no declared length may take memory before its data is there.
TEST(DecodePng, HugeDeclaredChunksTakeNoMemory) {
    const std::string small = mv::fakes::rgba_png(4, 4, mv::fakes::skin_pixels(4, 4));
    // 8 signature bytes plus IHDR's 4 length, 4 type, 13 data and 4 CRC bytes make 33.
    const std::string head = small.substr(0, 33);  // signature and IHDR
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "pCAL", "sCAL", "prVt"}) {
        // Only the chunk's 4-byte length and 4-byte type are kept, so 33 + 8 = 41 bytes, and none
        // of the declared 0x7fffffff data bytes follow.
        const std::string png = head + chunk(type, "", 0x7fffffff).substr(0, 8);
        ASSERT_EQ(png.size(), 41u);
        reset_peak_memory();
        const long before = peak_memory_kib();
        EXPECT_FALSE(decode_png_rgba8(png)) << type;
        EXPECT_LT(peak_memory_kib() - before, 16 * 1024) << type << ": memory was taken for the declared length";
    }
    // Chunks that are whole are passed over: the image still decodes.
    const std::string idat_on = small.substr(33);
    for (const char* type : {"tEXt", "zTXt", "sPLT", "prVt"}) {
        // A whole 100-byte chunk of each type placed before IDAT is passed over, and the 4x4 image
        // still decodes.
        EXPECT_TRUE(decode_png_rgba8(head + chunk(type, std::string(100, 'a'), 100) + idat_on)) << type;
    }
}
