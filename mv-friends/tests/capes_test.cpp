// Cape image addresses, downloads proven by their hash, and decoding with its limits.

#include <gtest/gtest.h>

#include "friends_fixture.hpp"
#include "images.hpp"
#include "mv/friends/capes.hpp"

using namespace mv;
using namespace mv::friends;
using namespace mv::friends::testing;

namespace {

// Colours the decoded pixels are compared against; kClear is fully transparent.
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

std::string digest_of(std::string_view bytes) { return hex_encode(sha256(bytes)); }

// Folds a decode result into "ok" or its error code, so tests can compare strings.
std::string error_of(const Result<DecodedCape>& r) { return r ? "ok" : r.error().display(); }

}  // namespace

TEST(CapeAddress, OnlyTheExactForm) {
    const std::string base = "https://content.example";
    const std::string d(64, 'a');
    const std::vector<std::pair<std::string, bool>> cases = {
        {base + "/cosmetics/capes/" + d + ".png", true},
        {base + "/cosmetics/capes/" + d + ".gif", true},
        {base + "/cosmetics/capes/" + std::string(64, 'A') + ".png", false},
        {base + "/cosmetics/capes/" + d.substr(1) + ".png", false},
        {base + "/cosmetics/capes/" + d + "a.png", false},
        {base + "/cosmetics/capes/" + d + ".png?x=1", false},
        {base + "/cosmetics/capes/" + d + ".jpg", false},
        {base + "/cosmetics/capes/" + d + ".PNG", false},
        {"https://content.example.evil/cosmetics/capes/" + d + ".png", false},
        {"https://other.example/cosmetics/capes/" + d + ".png", false},
        {base + "/cosmetics/capes/../" + d + ".png", false},
    };
    for (const auto& [address, ok] : cases) EXPECT_EQ(cape_address_digest(base, address).has_value(), ok) << address;
}

TEST(FetchCape, ProvesTheBytes) {
    FriendsWorld w;
    const std::string image = png_of(64, 32);
    const std::string good = "/cosmetics/capes/" + digest_of(image) + ".png";
    // 8,388,608 bytes (8 MiB) is the largest accepted download, and one byte more is refused.
    const std::string exact(8'388'608, 'x'), over(8'388'609, 'x');
    const std::string exact_path = "/cosmetics/capes/" + digest_of(exact) + ".png";
    const std::string over_path = "/cosmetics/capes/" + digest_of(over) + ".png";
    // An all-zero digest cannot match the served bytes, so the hash check refuses them.
    const std::string wrong_path = "/cosmetics/capes/" + std::string(64, '0') + ".png";
    w.content.on("GET", good, Reply::bytes(image));
    w.content.on("GET", exact_path, Reply::bytes(exact));
    w.content.on("GET", over_path, Reply::bytes(over));
    w.content.on("GET", wrong_path, Reply::bytes(image));
    auto fetch = [&](const std::string& path) {
        auto r = fetch_cape(w.context.services, w.content.url(path));
        return r ? "size " + std::to_string(r->size()) : r.error().display();
    };
    EXPECT_EQ(fetch(good), "size " + std::to_string(image.size()));
    EXPECT_EQ(fetch(exact_path), "size 8388608");
    EXPECT_EQ(fetch(over_path), "CAPE_TOO_LARGE");
    EXPECT_EQ(fetch(wrong_path), "CAPE_HASH_INVALID");
    // The route is not registered, so the fake answers 404, which surfaces as a network error.
    EXPECT_EQ(fetch("/cosmetics/capes/" + std::string(64, '1') + ".png"), "CAPE_NETWORK");  // 404
    const auto before = w.content.requests().size();
    // A bad extension is refused before any request is sent.
    EXPECT_EQ(fetch("/cosmetics/capes/" + std::string(64, '1') + ".jpg"), "CAPE_URL_INVALID");
    EXPECT_EQ(w.content.requests().size(), before);
}

TEST(DecodeCape, SizeRules) {
    using L = CapeLayout;
    struct Case {
        L layout;
        std::uint32_t w, h;
        bool fits;
    };
    // Minecraft accepts 64x32, 1024x512 and 1024x1024, but refuses 96x48, 1088x544, 64x16, 64x48
    // and 0x0. Face accepts 10x16 and 640x1024, but refuses 16x10, 11x16, 1280x2048 and 0x0.
    const std::vector<Case> cases = {
        {L::Minecraft, 64, 32, true},  {L::Minecraft, 1024, 1024, true}, {L::Minecraft, 1024, 512, true},
        {L::Minecraft, 96, 48, false}, {L::Minecraft, 1088, 544, false}, {L::Minecraft, 64, 16, false},
        {L::Minecraft, 64, 48, false}, {L::Minecraft, 0, 0, false},      {L::Face, 10, 16, true},
        {L::Face, 640, 1024, true},    {L::Face, 16, 10, false},         {L::Face, 11, 16, false},
        {L::Face, 1280, 2048, false},  {L::Face, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cape_size_fits(c.layout, c.w, c.h), c.fits) << cape_layout_name(c.layout) << " " << c.w << "x" << c.h;
    // The rule is applied to the header before any decoding.
    EXPECT_EQ(error_of(decode_cape_image(png_of(96, 48), L::Minecraft)), "CAPE_DIMENSIONS_INVALID");
    EXPECT_EQ(error_of(decode_cape_image(png_of(1024, 1024), L::Minecraft)), "ok");
    EXPECT_EQ(error_of(decode_cape_image(png_of(640, 1024), L::Face)), "ok");
}

// A 64x32 texture is doubled into the top half of a 128x128 frame. Source (63, 31) fills
// (126..127, 62..63), so (127, 63) is blue, and rows 64 and beyond stay clear.
TEST(DecodeCape, MinecraftTextureKeepsItsFacesInTheTopHalf) {
    std::string pic = picture(64, 32, kGreen);
    set_pixel(pic, 64, 0, 0, kRed);
    set_pixel(pic, 64, 63, 31, kBlue);
    auto cape = decode_cape_image(encode_png_rgba(pic, 64, 32).value(), CapeLayout::Minecraft);
    ASSERT_TRUE(cape) << error_of(cape);
    ASSERT_EQ(cape->frames.size(), 1u);
    const std::string& f = cape->frames[0];
    ASSERT_EQ(f.size(), 128u * 128 * 4);
    EXPECT_EQ(pixel(f, 128, 0, 0), kRed);
    EXPECT_EQ(pixel(f, 128, 1, 1), kRed);
    EXPECT_EQ(pixel(f, 128, 2, 2), kGreen);
    EXPECT_EQ(pixel(f, 128, 127, 63), kBlue);
    EXPECT_EQ(pixel(f, 128, 0, 64), kClear);
    EXPECT_EQ(pixel(f, 128, 127, 127), kClear);
}

// A 10x16 face is stretched over the full 128x128 square, so its last source pixel reaches (127,
// 127).
TEST(DecodeCape, FaceIsStretchedToTheSquare) {
    std::string pic = picture(10, 16, kGreen);
    set_pixel(pic, 10, 9, 15, kBlue);
    auto cape = decode_cape_image(encode_png_rgba(pic, 10, 16).value(), CapeLayout::Face);
    ASSERT_TRUE(cape) << error_of(cape);
    EXPECT_EQ(pixel(cape->frames[0], 128, 127, 127), kBlue);
    EXPECT_EQ(pixel(cape->frames[0], 128, 0, 0), kGreen);
    EXPECT_EQ(cape->layout, CapeLayout::Face);
}

TEST(DecodeCape, GifFramesAndBudgets) {
    // Content decides the format, not the address.
    auto one = decode_cape_image(gif_of(64, 32, {GifFrame{0, 0, 2, 1, {0, 2}}}), CapeLayout::Minecraft);
    ASSERT_TRUE(one) << error_of(one);
    EXPECT_EQ(pixel(one->frames[0], 128, 0, 0), kRed);
    EXPECT_EQ(pixel(one->frames[0], 128, 2, 0), kBlue);

    // The frame budget shrinks as the picture grows: 120 frames pass at 64x32 and 121 are refused,
    // while 64 pass at 1024x512 and 65 are refused.
    EXPECT_EQ(decode_cape_image(tiny_frames_gif(64, 32, 120), CapeLayout::Minecraft)->frames.size(), 120u);
    EXPECT_EQ(error_of(decode_cape_image(tiny_frames_gif(64, 32, 121), CapeLayout::Minecraft)), "CAPE_TOO_LARGE");
    EXPECT_EQ(decode_cape_image(tiny_frames_gif(1024, 512, 64), CapeLayout::Minecraft)->frames.size(), 64u);
    EXPECT_EQ(error_of(decode_cape_image(tiny_frames_gif(1024, 512, 65), CapeLayout::Minecraft)), "CAPE_TOO_LARGE");
    // A GIF with no frames is invalid at an accepted size, while a wrong size is reported first.
    EXPECT_EQ(error_of(decode_cape_image(gif_of(64, 32, {}), CapeLayout::Minecraft)), "CAPE_IMAGE_INVALID");
    EXPECT_EQ(error_of(decode_cape_image(gif_of(96, 48, {}), CapeLayout::Minecraft)), "CAPE_DIMENSIONS_INVALID");
}

TEST(DecodeCape, HostileInputs) {
    // A header that claims a huge picture is refused before any decoding.
    std::string huge = png_of(64, 32);
    // Byte 16 is the first byte of the PNG header width, so 0x7F there claims a width of billions
    // of pixels.
    huge[16] = 0x7F;
    EXPECT_EQ(error_of(decode_cape_image(huge, CapeLayout::Minecraft)), "CAPE_DIMENSIONS_INVALID");
    // A valid header over broken image data.
    std::string broken = png_of(64, 32);
    // The first 60 bytes keep the signature and header but lose the image data.
    broken.resize(60);
    EXPECT_EQ(error_of(decode_cape_image(broken, CapeLayout::Minecraft)), "CAPE_IMAGE_INVALID");
    // A truncated GIF (no trailer, data cut short).
    std::string cut = tiny_frames_gif(64, 32, 3);
    cut.resize(cut.size() - 6);
    EXPECT_EQ(error_of(decode_cape_image(cut, CapeLayout::Minecraft)), "CAPE_IMAGE_INVALID");
    // Input over 8 MiB is refused by size alone, before its format is examined.
    EXPECT_EQ(error_of(decode_cape_image(std::string(8'388'609, 'x'), CapeLayout::Minecraft)), "CAPE_TOO_LARGE");
    EXPECT_EQ(error_of(decode_cape_image("GIF8", CapeLayout::Minecraft)), "CAPE_IMAGE_INVALID");
    // JPEG bytes are not an accepted format, whatever the address says.
    EXPECT_EQ(error_of(decode_cape_image("\xFF\xD8\xFF\xE0 jpeg", CapeLayout::Minecraft)), "CAPE_IMAGE_INVALID");
}
