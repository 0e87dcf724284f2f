// The maker's content server: the launcher's feed (news, partner servers, panoramas) and its pictures,
// drawn at start so that nothing binary lives in the repository.

#include <cmath>

#include <fmt/format.h>

#include "mv/fakes/png.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

struct Colour {
    double r, g, b;
};

// Linear blend: t = 0 gives a, t = 1 gives b, and t = 0.5 gives the midpoint.
Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A sky from `top` to `bottom` over two ranges of hills; `seed` moves the hills.
std::string landscape(std::uint32_t width, std::uint32_t height, Colour top, Colour bottom, Colour hills, double seed) {
    std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
    for (std::uint32_t x = 0; x < width; ++x) {
        const double u = static_cast<double>(x) / width;
        // far and near are the hill tops as fractions of the height. far stays within 0.55 ± 0.12
        // and near within 0.72 ± 0.09, and both wave with x.
        const double far = 0.55 + 0.08 * std::sin(u * 9.0 + seed) + 0.04 * std::sin(u * 23.0 + seed * 2);
        const double near = 0.72 + 0.06 * std::sin(u * 5.0 + seed * 3) + 0.03 * std::sin(u * 31.0 + seed);
        for (std::uint32_t y = 0; y < height; ++y) {
            const double v = static_cast<double>(y) / height;
            Colour c = mix(top, bottom, v);
            // Pixels below the far line take a flat hill tint. Those below the near line take a
            // darker shade that deepens towards the bottom; at height 540 and near 0.72, the near
            // hills start around row 389.
            if (v > far) c = mix(hills, bottom, 0.45);
            if (v > near) c = mix(hills, Colour{0, 0, 0}, 0.35 + 0.3 * (v - near));
            std::uint8_t* p = &px[(std::size_t{y} * width + x) * 4];
            // Clamping keeps each blend within a byte before it is truncated.
            p[0] = static_cast<std::uint8_t>(std::clamp(c.r, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(c.g, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(c.b, 0.0, 255.0));
            p[3] = 255;
        }
    }
    // 9 is zlib's strongest compression level.
    return fakes::rgba_png(width, height, px, 9);
}

// A round badge in one colour on a dark square.
std::string logo(Colour colour) {
    constexpr std::uint32_t kSide = 128;
    std::vector<std::uint8_t> px(kSide * kSide * 4);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            // The centre 63.5 sits between the middle pixels of the 128-pixel side, which keeps
            // the badge symmetric. Radius 44 is the fill, 44 to 50 a light ring, and beyond that
            // the dark square.
            const double dx = x - 63.5, dy = y - 63.5;
            const double d = std::sqrt(dx * dx + dy * dy);
            const Colour c = d < 44 ? colour : d < 50 ? Colour{240, 240, 240} : Colour{24, 26, 32};
            std::uint8_t* p = &px[(std::size_t{y} * kSide + x) * 4];
            p[0] = static_cast<std::uint8_t>(c.r);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.b);
            p[3] = 255;
        }
    return fakes::rgba_png(kSide, kSide, px, 9);
}

}  // namespace

void serve_content(FakeServer& content, WorldState& state, const std::vector<std::string>& partner_addresses) {
    state.content_base = content.base();
    const std::string base = content.base();
    // Registers a GET route serving the given PNG and returns its absolute URL for the feed; each
    // picture is drawn once here and kept in its handler.
    auto image = [&content, &base](const std::string& name, std::string png) {
        content.on("GET", "/launcher/images/" + name, logged("CONTENT", [png = std::move(png)](const RecordedRequest&) {
                       Reply r = Reply::bytes(png);
                       r.content_type = "image/png";
                       return r;
                   }));
        return fmt::format("{}/launcher/images/{}", base, name);
    };

    // Three panoramas, each a differently coloured 960 × 540 landscape.
    const std::vector<std::string> panoramas{
        image("panorama-dawn.png", landscape(960, 540, {250, 170, 120}, {120, 80, 140}, {60, 50, 90}, 0.5)),
        image("panorama-noon.png", landscape(960, 540, {110, 170, 240}, {200, 225, 250}, {70, 120, 80}, 2.0)),
        image("panorama-night.png", landscape(960, 540, {10, 14, 40}, {40, 50, 100}, {20, 24, 40}, 4.0)),
    };
    Json news = Json::array();
    const struct {
        const char* id;
        const char* title;
        const char* description;
        Colour top, bottom;
    } kNews[] = {
        {"world-welcome",
         "Welcome to the local world",
         "Every service here runs on this machine: sign in, install and play.",
         {90, 120, 220},
         {230, 200, 160}},
        {"world-release",
         "Marvolt is ready to install",
         "The demo game is signed with the world's own key.",
         {220, 120, 80},
         {250, 220, 160}},
        {"world-capes",
         "A new cape to claim",
         "Dawn Watch can be claimed this fortnight on the capes page.",
         {250, 200, 90},
         {120, 90, 160}},
    };
    // News pictures are named news-1 to news-3, and each gets a different hill seed.
    for (std::size_t i = 0; i < std::size(kNews); ++i) {
        const auto& n = kNews[i];
        news.push_back(
            Json{{"id", n.id},
                 {"title", n.title},
                 {"description", n.description},
                 {"image", image(fmt::format("news-{}.png", i + 1),
                                 landscape(480, 270, n.top, n.bottom, {50, 60, 70}, 1.0 + static_cast<double>(i)))},
                 {"link", fmt::format("https://www.marvolt.net/news/{}", n.id)}});
    }
    Json partners = Json::array();
    const char* kPartnerNames[] = {"Emberfall", "Skyreach"};
    const Colour kPartnerColours[] = {{230, 110, 50}, {80, 170, 230}};
    // Partners are capped by both the given addresses and the two names, so a third address is
    // ignored.
    for (std::size_t i = 0; i < partner_addresses.size() && i < std::size(kPartnerNames); ++i) {
        partners.push_back(Json{{"id", fmt::format("partner-{}", i + 1)},
                                {"name", kPartnerNames[i]},
                                {"logo", image(fmt::format("partner-{}.png", i + 1), logo(kPartnerColours[i]))},
                                {"ip", partner_addresses[i]},
                                {"link", ""}});
    }
    Json panorama_list = Json::array();
    for (const auto& p : panoramas) panorama_list.push_back(p);
    // The feed is rendered once, so later changes to the state do not reach it. Its single
    // panorama entry is null, while panoramas lists the three URLs.
    const std::string feed = to_pretty_json(Json{{"version", 1},
                                                 {"updated", "2026-03-03"},
                                                 {"panorama", nullptr},
                                                 {"panoramas", panorama_list},
                                                 {"news", news},
                                                 {"partners", partners}});
    content.on("GET", "/launcher/content.json",
               logged("CONTENT", [feed](const RecordedRequest&) { return Reply::json(feed); }));
}

}  // namespace mv::world
