// Adding skins: the checks of add_skin_file, the arm test, storing by content, and the three ways in
// (picked file, https link, player name) against loopback fakes.

#include <gtest/gtest.h>

#include "mv/fakes/server.hpp"
#include "skin_fixture.hpp"

using namespace mv::skins;
using namespace mv::skins::testing;
using mv::fakes::FakeServer;
using mv::fakes::Reply;
using mv::fakes::Scheme;

namespace {

std::string add_error(const DataDir& d, std::string_view png) {
    auto r = add_skin_file(d.root, "n", "file", png, std::nullopt, false, "");
    return r ? "<ok>" : r.error().display();
}

// With no server, the hosts stay empty and the protector is null. With a fake server, the first
// three hosts all point at its base and the fourth at its CA file.
SkinJobEnv env_for(const DataDir& d, const FakeServer* server = nullptr) {
    SkinJobEnv env{d.root, {}, {}, nullptr};
    if (server) env.hosts = {server->base(), server->base(), server->base(), FakeServer::ca_file()};
    return env;
}

// Turns any Result into "<ok>" or its error text, so a failed assertion prints why.
template <typename T>
std::string error_of(const mv::Result<T>& r) {
    return r ? "<ok>" : r.error().display();
}

}  // namespace

TEST(AddSkin, FileChecks) {
    DataDir d;
    // Adds under a fixed name "n" and source "file", with no arm model given, not equipped and
    // with an empty owner. It returns "<ok>" or the error's display text, so the cases compare
    // plain strings.
    std::string exact(262144, 'x');
    exact.replace(0, 4, "\x89PNG");
    // A readable PNG that is refused only for its 128×128 size.
    const std::string wide = mv::fakes::rgba_png(128, 128, mv::fakes::skin_pixels(128, 128));
    struct Case {
        const char* what;
        std::string png;
        const char* text;
    };
    // The over-limit case has no PNG signature at all, yet it gets the size message, so size is
    // checked before the signature.
    const Case cases[] = {
        {"one byte over the limit", std::string(262145, 'x'), "The skin file is too large (256 KB at most)."},
        {"at the limit reaches the decoder", exact, "The PNG could not be read."},
        {"seven bytes", "\x89PNG\r\n\x1a", "This is not a PNG image."},
        {"empty", "", "This is not a PNG image."},
        {"other signature", "GIF89a-------", "This is not a PNG image."},
        {"damaged", skin_png().substr(0, 100), "The PNG could not be read."},
        {"128x128", wide, "A Minecraft skin is 64\u00d764 or 64\u00d732 pixels, this image is 128\u00d7128."},
    };
    for (const auto& c : cases) EXPECT_EQ(add_error(d, c.png), c.text) << c.what;
    // No failing case writes the library file.
    EXPECT_FALSE(fs::exists(d.library()));
}

TEST(AddSkin, ArmModel) {
    struct Case {
        const char* what;
        std::string png;
        std::optional<bool> given;
        bool slim;
    };
    // A transparent arm column makes the skin slim even when classic is given. Without one, the
    // given value holds and defaults to classic; legacy 64×32 follows the same default.
    const Case cases[] = {
        {"transparent column, given classic", slim_skin_png(1), false, true},
        {"one opaque pixel, nothing given", slim_skin_png(2, true), std::nullopt, false},
        {"one opaque pixel, given slim", slim_skin_png(3, true), true, true},
        {"legacy 64x32", skin_png(4, 32), std::nullopt, false},
        {"legacy 64x32, given slim", skin_png(5, 32), true, true},
    };
    // One data folder for all cases. Each PNG has its own seed, so each case adds a new entry and
    // entries.back() is that case's entry.
    DataDir d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto id = add_skin_file(d.root, "n", "file", c.png, c.given, false, "");
        ASSERT_TRUE(id) << error_of(id);
        EXPECT_EQ(*id, id_of(c.png));
        Library lib = load_skin_library(d.root);
        EXPECT_EQ(lib.entries.back().slim, c.slim);
    }
}

TEST(AddSkin, StoresByContent) {
    DataDir d;
    const std::string png = skin_png(7);
    const auto before = mv::skins::now_unix_secs();
    // The name is trimmed and then cut to 40 characters.
    auto id = add_skin_file(d.root, "  A name that is much longer than forty characters, yes  ", "file", png,
                            std::nullopt, false, "");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 16u);
    // The file is stored as skins/<id>.png with its bytes unchanged.
    EXPECT_EQ(mv::read_file(d.root / "skins" / (*id + ".png")).value(), png);
    Library lib = load_skin_library(d.root);
    ASSERT_EQ(lib.entries.size(), 1u);
    const Entry first = lib.entries[0];
    EXPECT_EQ(first.name, "A name that is much longer than forty ch");
    EXPECT_EQ(first.source, "file");
    EXPECT_FALSE(first.favorite);
    EXPECT_GE(first.added, before);
    EXPECT_EQ(lib.equipped, std::nullopt);

    // The same bytes again: one entry, unchanged, now equipped.
    ASSERT_EQ(add_skin_file(d.root, "other", "url", png, true, true, "").value(), *id);
    // The second add's name, source and arm model are all ignored for the existing entry; only the
    // equip flag takes effect.
    lib = load_skin_library(d.root);
    EXPECT_EQ(lib.entries, std::vector<Entry>{first});
    EXPECT_EQ(lib.equipped, *id);

    // The same pixels compressed differently are another file, so another entry.
    const std::string recompressed = mv::fakes::rgba_png(64, 64, mv::fakes::skin_pixels(64, 64, 7), 0);
    // Guards the premise: if the encoder produced the same bytes, the next check would prove
    // nothing.
    ASSERT_NE(recompressed, png);
    EXPECT_NE(add_skin_file(d.root, "n", "file", recompressed, std::nullopt, false, "").value(), *id);
    EXPECT_EQ(load_skin_library(d.root).entries.size(), 2u);

    // A history import adopts the first entry of that image that has no owner yet.
    ASSERT_TRUE(add_skin_file(d.root, "Steve", "history", png, std::nullopt, false, "abc"));
    // Adoption sets the owner and the source to "history" but keeps the entry's name.
    lib = load_skin_library(d.root);
    EXPECT_EQ(lib.entries[0].owner, "abc");
    EXPECT_EQ(lib.entries[0].source, "history");
    EXPECT_EQ(lib.entries[0].name, first.name);
}

TEST(AddSkin, FullLibraryTakesOnlyKnownImages) {
    DataDir d;
    Library lib;
    // 199 filler entries plus the known one make 200. Fillers use 16 hex digits, the same shape as
    // a real id, but have no file on disk.
    for (int i = 0; i < 199; ++i)
        lib.entries.push_back(Entry{fmt::format("{:016x}", i), "n", "file", false, false, 0, ""});
    const std::string known = skin_png(1);
    lib.entries.push_back(Entry{id_of(known), "known", "file", false, false, 0, ""});
    ASSERT_TRUE(save_skin_library(d.root, lib));
    // A full library refuses a new image but still accepts bytes it already holds, since these add
    // no entry.
    EXPECT_EQ(add_error(d, skin_png(2)), "The skin library is full. Delete a skin first.");
    EXPECT_EQ(add_error(d, known), "<ok>");
}

TEST(AddSkin, StoreFailures) {
    DataDir d;
    const std::string png = skin_png(3);
    // A folder standing at the skin's file path makes the write fail; the library is then left
    // unwritten.
    fs::create_directories(d.root / "skins" / (id_of(png) + ".png"));
    EXPECT_TRUE(add_error(d, png).starts_with("Could not store the skin: ")) << add_error(d, png);
    EXPECT_FALSE(fs::exists(d.library()));

    DataDir e;
    // A file named "skins" blocks creating the skins folder.
    mv::write_file(e.root / "skins", "x").value();
    EXPECT_TRUE(add_error(e, png).starts_with("Could not create the skins folder: ")) << add_error(e, png);
}

TEST(AddSkin, DataUrls) {
    const std::string png = skin_png();
    EXPECT_EQ(decode_png_data_url(data_url_of(png)).value(), png);
    // The prefix must match exactly and case-sensitively: a leading space, another type or "DATA:"
    // all count as not a PNG.
    EXPECT_EQ(decode_png_data_url(" data:image/png;base64,AAAA").error().display(), "This is not a PNG image.");
    EXPECT_EQ(decode_png_data_url("data:image/jpeg;base64,AAAA").error().display(), "This is not a PNG image.");
    EXPECT_EQ(decode_png_data_url("DATA:image/png;base64,AAAA").error().display(), "This is not a PNG image.");
    // A line break inside the base64 or a length that is not a multiple of four is damage.
    // Whitespace around the body is accepted: " AAAA\n" gives three zero bytes.
    EXPECT_EQ(decode_png_data_url("data:image/png;base64,AA\nAA").error().display(), "The image data is damaged.");
    EXPECT_EQ(decode_png_data_url("data:image/png;base64,AAA").error().display(), "The image data is damaged.");
    EXPECT_EQ(decode_png_data_url("data:image/png;base64, AAAA\n").value(), std::string(3, '\0'));
    // An empty body decodes to empty bytes; no PNG signature is checked here.
    EXPECT_EQ(decode_png_data_url("data:image/png;base64,").value(), "");
}

TEST(AddSkin, NameFromFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Notch's skin.png", "Notch's skin"},
        {".png", ".png"},
        {"   .png", "My skin"},
        {"", "My skin"},
        {"C:\\Users\\me\\Desktop\\cool.skin.png", "cool.skin"},
        {"/home/me/alex.png", "alex"},
        {"C:\\Users\\me\\", "me"},
        {"folder/..", "My skin"},
        {"C:", "My skin"},
        {"noext", "noext"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(skin_name_from_file_name(in), out) << in;
}

TEST(AddSkin, FromFileCommandHalf) {
    DataDir d;
    // A legacy 64×32 image with nothing given comes out classic.
    auto cards = skin_add_file_blocking(env_for(d), "C:\\skins\\Notch's skin.png", data_url_of(skin_png(1, 32)));
    ASSERT_TRUE(cards) << error_of(cards);
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_EQ((*cards)[0].entry.name, "Notch");
    EXPECT_EQ((*cards)[0].entry.source, "file");
    EXPECT_FALSE((*cards)[0].entry.slim);
    // The empty data URL decodes to no bytes, which then fail the signature check.
    EXPECT_EQ(error_of(skin_add_file_blocking(env_for(d), "x.png", "data:image/png;base64,")),
              "This is not a PNG image.");
}

TEST(AddSkin, LinkRule) {
    EXPECT_TRUE(is_skin_link("https://a"));
    for (std::string bad :
         {std::string("http://example.com/a.png"), std::string("HTTPS://example.com/a.png"),
          std::string("https://exa mple.com/a.png"), std::string("https://example.com/\u00a0"),
          std::string("https://example.com/\x7f"), std::string("https:/"), "https://" + std::string(393, 'a')})
        EXPECT_FALSE(is_skin_link(bad)) << bad;
    EXPECT_TRUE(is_skin_link("https://" + std::string(392, 'a')));
    // Repeated scheme prefixes are stripped, and the path, query and fragment are dropped. Port
    // and user part stay.
    EXPECT_EQ(skin_name_from_link("https://https://host:8443/path?q#f"), "Skin from host:8443");
    EXPECT_EQ(skin_name_from_link("https://user@host?x"), "Skin from user@host");

    DataDir d;
    // Surrounding whitespace is trimmed (see FromLink), so the refusal comes from the http scheme
    // itself.
    EXPECT_EQ(error_of(skin_add_url_blocking(env_for(d), "  http://example.com/a.png ")),
              "Enter a link that starts with https://");
}

TEST(AddSkin, FromLink) {
    if (!mv::fakes::https_available()) GTEST_SKIP() << "this build has no HTTPS fakes";
    FakeServer s(Scheme::Https);
    const std::string png = slim_skin_png(5);
    s.on("GET", "/skin.png", Reply::bytes(png));
    // 4 + 262141 = 262145 bytes, one over the file limit. The refusal surfaces as a network error,
    // so the cap applies during the download.
    s.on("GET", "/big.png", Reply::bytes("\x89PNG" + std::string(262141, 'x')));
    s.on("GET", "/gone.png", Reply::empty(404));
    DataDir d;
    auto cards = skin_add_url_blocking(env_for(d, &s), " " + s.url("/skin.png") + "\n");
    ASSERT_TRUE(cards) << error_of(cards);
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_EQ((*cards)[0].entry.name, fmt::format("Skin from 127.0.0.1:{}", s.port()));
    EXPECT_EQ((*cards)[0].entry.source, "url");
    EXPECT_TRUE((*cards)[0].entry.slim);

    EXPECT_EQ(error_of(skin_add_url_blocking(env_for(d, &s), s.url("/gone.png"))),
              "Could not download the skin: Network error: HTTP 404");
    const std::string big = error_of(skin_add_url_blocking(env_for(d, &s), s.url("/big.png")));
    EXPECT_TRUE(big.starts_with("Could not download the skin: Network error: ")) << big;
    // Neither failed download added an entry.
    EXPECT_EQ(load_skin_library(d.root).entries.size(), 1u);
}

TEST(AddSkin, FromPlayerName) {
    FakeServer s;
    const std::string uuid = "069a79f444e94726a5befca90e38aaf5";
    const std::string png = slim_skin_png(9);
    // The texture URL points back at the same fake, so the whole name → uuid → profile → texture
    // chain stays on loopback.
    const std::string textures = R"({"textures":{"SKIN":{"url":")" + s.url("/texture/n") + R"("}}})";
    s.on("GET", "/users/profiles/minecraft/notch", Reply::json(R"({"id":")" + uuid + R"(","name":"Notch"})"));
    s.on("GET", "/session/minecraft/profile/" + uuid,
         Reply::json(R"({"properties":[{"name":"textures","value":")" + mv::base64_encode(textures) + "\"}]}"));
    s.on("GET", "/texture/n", Reply::bytes(png));
    DataDir d;
    SkinJobEnv env = env_for(d, &s);
    auto cards = skin_add_name_blocking(env, "  notch ");
    ASSERT_TRUE(cards) << error_of(cards);
    ASSERT_EQ(cards->size(), 1u);
    // The lookup path is lowercase "notch", while the entry takes the name's casing from the
    // lookup reply.
    EXPECT_EQ((*cards)[0].entry.name, "Notch");
    EXPECT_EQ((*cards)[0].entry.source, "name");
    EXPECT_TRUE((*cards)[0].entry.slim);  // the arms decide, though the lookup said classic
    // The downloaded texture is also kept in the cache under the uuid.
    EXPECT_TRUE(fs::exists(d.root / "cache" / "skins" / (uuid + ".png")));

    // No route is registered for this name on the fake.
    EXPECT_EQ(error_of(skin_add_name_blocking(env, "no-such")), "This name cannot have a Mojang skin.");
}
