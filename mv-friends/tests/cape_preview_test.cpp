// Cape previews: rendering, the disk cache and its checks, animated previews.

#include <gtest/gtest.h>

#include <fstream>

#include "friends_fixture.hpp"
#include "images.hpp"
#include "mv/friends/cape_preview.hpp"

using namespace mv;
using namespace mv::friends;
using namespace mv::friends::testing;

namespace {

// Lowercase hex SHA-256 of the bytes, the digest form that cape addresses must carry.
std::string digest_of(std::string_view bytes) { return hex_encode(sha256(bytes)); }

struct PreviewWorld {
    FriendsWorld w;
    fs::path cache = w.root / "data" / "cache";

    // Serves the bytes under their own digest so that both the address check and the hash check
    // pass.
    std::string serve(const std::string& bytes, std::string_view ext) {
        const std::string path = "/cosmetics/capes/" + digest_of(bytes) + std::string(ext);
        w.content.on("GET", path, Reply::bytes(bytes));
        return w.content.url(path);
    }
    Result<std::string> render(const std::string& asset, CapeLayout layout, bool animated = false) {
        return render_cape_preview(w.context.services, cache, asset, layout, animated);
    }
    fs::path file(const std::string& asset, CapeLayout layout) {
        // The asset ends with 64 digest characters plus a four-character extension, so the 64
        // characters starting 68 from the end are the digest.
        return cape_preview_path(cache, asset.substr(asset.size() - 68, 64), layout);
    }
};

// Returns the decoded bytes of a PNG data URL, and an empty string for an error or any other
// prefix.
std::string png_payload(const Result<std::string>& r) {
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    if (!r || !r->starts_with(kPrefix)) return {};
    return base64_decode(std::string_view(*r).substr(kPrefix.size())).value();
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CapePreview, RendersOnceThenServesTheCache) {
    PreviewWorld p;
    // A 64x32 green texture with one red pixel at (1, 1).
    std::string pic = picture(64, 32, {0, 255, 0, 255});
    set_pixel(pic, 64, 1, 1, {255, 0, 0, 255});
    const std::string asset = p.serve(encode_png_rgba(pic, 64, 32).value(), ".png");

    const std::string png = png_payload(p.render(asset, CapeLayout::Minecraft));
    ASSERT_TRUE(is_preview_png(png));
    EXPECT_EQ(read_all(p.file(asset, CapeLayout::Minecraft)), png);

    // Golden pixels of the written preview, read back through the decoder as a 128 x 128 texture.
    auto back = decode_cape_image(png, CapeLayout::Minecraft);
    ASSERT_TRUE(back);
    // The Minecraft layout scales by two: source (1, 1) fills (2..3, 2..3), source (2, 2) lands at
    // (4, 4), and the lower half stays clear.
    EXPECT_EQ(pixel(back->frames[0], 128, 2, 2), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(back->frames[0], 128, 4, 4), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(pixel(back->frames[0], 128, 10, 100), (Rgba{0, 0, 0, 0}));

    const auto fetched = p.w.content.requests().size();
    // A .png asset ignores the animated flag and is answered from the cache without another fetch.
    EXPECT_EQ(png_payload(p.render(asset, CapeLayout::Minecraft, /*animated=*/true)), png) << "a .png asset is static";
    EXPECT_EQ(p.w.content.requests().size(), fetched) << "served from the cache";

    // The other layout is its own file.
    ASSERT_TRUE(p.render(asset, CapeLayout::Minecraft));
    // Only Minecraft renders ran, so no Face preview file exists.
    EXPECT_FALSE(fs::exists(p.file(asset, CapeLayout::Face)));
}

TEST(CapePreview, BadCacheFilesAreRenderedAgain) {
    // Three corrupt cache files: wrong dimensions, truncated data, and data 100,001 bytes too
    // long. Each must be refused, fetched again and overwritten with the good preview.
    for (std::string bad : {std::string("64x64"), std::string("truncated"), std::string("too long")}) {
        SCOPED_TRACE(bad);
        PreviewWorld p;
        const std::string asset = p.serve(png_of(10, 16), ".png");
        const std::string good = png_payload(p.render(asset, CapeLayout::Face));
        ASSERT_FALSE(good.empty());
        std::string replaced = bad == "64x64"       ? png_of(64, 64)
                               : bad == "truncated" ? good.substr(0, good.size() - 20)
                                                    : good + std::string(100'001, '\0');
        { std::ofstream(p.file(asset, CapeLayout::Face), std::ios::binary) << replaced; }
        const auto fetched = p.w.content.requests().size();
        EXPECT_EQ(png_payload(p.render(asset, CapeLayout::Face)), good);
        // Exactly one new download per corrupt file.
        EXPECT_EQ(p.w.content.requests().size(), fetched + 1);
        EXPECT_EQ(read_all(p.file(asset, CapeLayout::Face)), good);
    }
}

TEST(CapePreview, AnimatedGifIsHandedOverUnchanged) {
    PreviewWorld p;
    const std::string gif = gif_of(64, 32, {GifFrame{0, 0, 2, 1, {0, 1}}, GifFrame{0, 0, 2, 1, {2, 3}}});
    const std::string asset = p.serve(gif, ".gif");
    // A static preview of the first frame is cached under the GIF's digits...
    const std::string png = png_payload(p.render(asset, CapeLayout::Minecraft));
    ASSERT_TRUE(is_preview_png(png));
    // ...and an animated request still answers the GIF itself and leaves the cache alone.
    EXPECT_EQ(*p.render(asset, CapeLayout::Minecraft, true), "data:image/gif;base64," + base64_encode(gif));
    EXPECT_EQ(read_all(p.file(asset, CapeLayout::Minecraft)), png);
}

TEST(CapePreview, BadAddressTouchesNothingAndUnwritableCacheStillAnswers) {
    PreviewWorld p;
    // Uppercase digest digits fail the address check before the cache folder is created or
    // anything is fetched.
    auto r = p.render(p.w.content.url("/cosmetics/capes/" + std::string(64, 'A') + ".png"), CapeLayout::Face);
    EXPECT_EQ(r ? *r : r.error().display(), "CAPE_URL_INVALID");
    EXPECT_FALSE(fs::exists(p.cache));
    EXPECT_TRUE(p.w.content.requests().empty());

    fs::create_directories(p.cache.parent_path());
    { std::ofstream(p.cache) << "a file where the folder should be"; }
    const std::string asset = p.serve(png_of(10, 16), ".png");
    EXPECT_TRUE(is_preview_png(png_payload(p.render(asset, CapeLayout::Face))));
    EXPECT_TRUE(is_preview_png(png_payload(p.render(asset, CapeLayout::Face))));
    // Each render downloads again because nothing could be cached.
    EXPECT_EQ(p.w.content.requests().size(), 2u) << "nothing cached, so rendered again";
}
