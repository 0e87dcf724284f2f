// Skin lookup by player name against fakes of the player lookup, the session server and the texture
// host (one loopback server standing in for all three), and its cache on disk.

#include <gtest/gtest.h>

#include <filesystem>

#include "mv/skins/textures.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/fakes/png.hpp"
#include "mv/fakes/server.hpp"
#include "mv/fakes/test_env.hpp"

namespace fs = std::filesystem;
using namespace mv::skins;
using mv::fakes::FakeServer;
using mv::fakes::Reply;

namespace {

// The profile id the fake servers answer with, in the undashed lowercase form that the lookup
// accepts as usable.
constexpr const char* kUuid = "069a79f444e94726a5befca90e38aaf5";

// A fixture with one FakeServer that answers for every host, a temporary root for the cache, and a
// generated 64x64 skin PNG for the texture route to return.
struct Mojang {
    FakeServer server;
    fs::path root;
    std::string png = mv::fakes::rgba_png(64, 64, mv::fakes::skin_pixels(64, 64));

    Mojang() { root = mv::fakes::make_temp_dir("mv-textures"); }
    ~Mojang() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The cache lives under root/cache/skins. The first three hosts all point at the one fake
    // server, so the routes are told apart only by their paths.
    SkinLookupEnv env() const { return {root / "cache" / "skins", {server.base(), server.base(), server.base(), {}}}; }
    std::string texture_url(std::string_view hash = "abc") const { return server.url("/texture/") + std::string(hash); }

    // A session-server profile whose "textures" property carries `textures_json`.
    static std::string session_answer(const std::string& textures_json, std::string extra_before = "") {
        // The textures JSON is base64-encoded into the property's value. extra_before is spliced
        // in as earlier array elements, so that tests can place other properties first.
        return R"({"id":")" + std::string(kUuid) + R"(","name":"Notch","properties":[)" + extra_before +
               R"({"name":"textures","value":")" + mv::base64_encode(textures_json) + R"("}]})";
    }
    std::string skin_textures(const std::string& url, std::string_view model = "") const {
        // metadata.model is written only when a model is given, so the empty default yields a skin
        // with no model at all.
        std::string meta = model.empty() ? "" : R"(,"metadata":{"model":")" + std::string(model) + "\"}";
        return R"({"textures":{"SKIN":{"url":")" + url + "\"" + meta + "}}}";
    }

    // Scripts a full success: the name lookup for the lowercase name, the session profile for
    // kUuid, and the texture bytes at the default hash. The model defaults to slim.
    void script_happy(std::string_view model = "slim") {
        server.on("GET", "/users/profiles/minecraft/notch",
                  Reply::json(R"({"id":")" + std::string(kUuid) + R"(","name":"Notch"})"));
        server.on("GET", std::string("/session/minecraft/profile/") + kUuid,
                  Reply::json(session_answer(skin_textures(texture_url(), model))));
        server.on("GET", "/texture/abc", Reply::bytes(png));
    }

    // Writes both cache files for kUuid. The meta JSON carries the given fetched time unless
    // meta_override replaces it whole. The PNG file's body is the text cached-png, which makes
    // answers from the cache easy to tell apart.
    void write_cache(std::uint64_t fetched, std::string_view meta_override = "") {
        fs::create_directories(env().cache_dir);
        std::string meta = meta_override.empty() ? R"({"name":"Cached","uuid":")" + std::string(kUuid) +
                                                       R"(","slim":true,"fetched":)" + std::to_string(fetched) + "}"
                                                 : std::string(meta_override);
        ASSERT_TRUE(mv::write_file(env().cache_dir / (std::string(kUuid) + ".json"), meta));
        ASSERT_TRUE(mv::write_file(env().cache_dir / (std::string(kUuid) + ".png"), "cached-png"));
    }
    // Counts the session-profile requests, the sign that a lookup went past the cache.
    std::size_t session_requests() const {
        return server.requests("GET", std::string("/session/minecraft/profile/") + kUuid).size();
    }
};

// Turns a result into its displayed error, or <ok> on success, so that failures compare as plain
// strings.
std::string error_of(const mv::Result<SkinLookup>& r) { return r ? "<ok>" : r.error().display(); }

}  // namespace

TEST(SkinLookup, ByNameFetchesAndCaches) {
    Mojang m;
    m.script_happy();
    auto r = skin_of_name(m.env(), "notch", std::nullopt);
    ASSERT_TRUE(r) << error_of(r);
    // The name comes back as the server spells it and the uuid comes from the lookup. slim is true
    // from the default slim model, and the image comes back as a PNG data URL.
    EXPECT_EQ(*r, (SkinLookup{"Notch", kUuid, png_data_url(m.png), true}));
    EXPECT_EQ(r->data_url.substr(0, 22), "data:image/png;base64,");
    auto lookups = m.server.requests("GET", "/users/profiles/minecraft/notch");
    ASSERT_EQ(lookups.size(), 1u);
    // The player lookup asks for JSON in its Accept header.
    EXPECT_EQ(lookups[0].header("Accept"), "application/json");

    const fs::path dir = m.env().cache_dir;
    EXPECT_EQ(mv::read_file(dir / (std::string(kUuid) + ".png")).value(), m.png);
    const std::string meta = mv::read_file(dir / (std::string(kUuid) + ".json")).value();
    // The cache record keeps its keys in the order name, uuid, slim, fetched, with fetched in Unix
    // seconds; it must lie within 5 seconds of now.
    const std::string prefix = R"({"name":"Notch","uuid":")" + std::string(kUuid) + R"(","slim":true,"fetched":)";
    ASSERT_EQ(meta.substr(0, prefix.size()), prefix);
    const auto fetched = std::stoull(meta.substr(prefix.size()));
    EXPECT_NEAR(static_cast<double>(fetched), static_cast<double>(unix_now()), 5.0);

    // Asked again at once: the cache answers and Mojang hears nothing more.
    auto again = skin_of_name(m.env(), "notch", std::nullopt);
    ASSERT_TRUE(again);
    // There is still only one session request: the second call was answered from the cache.
    EXPECT_EQ(m.session_requests(), 1u);
}

TEST(SkinLookup, UsableProfileIdSkipsThePlayerLookup) {
    Mojang m;
    m.script_happy("classic");
    // With a usable profile id, the name lookup is skipped, and the returned name is the empty
    // name that was given, not the server's.
    auto r = skin_of_name(m.env(), "", kUuid);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->name, "");
    // The classic model gives slim false.
    EXPECT_FALSE(r->slim);
    EXPECT_TRUE(m.server.requests("GET", "/users/profiles/minecraft/notch").empty());

    // The dashed form is not a usable id: the lookup goes by name.
    Mojang d;
    d.script_happy();
    // The dashed id is not used, so the lookup goes by name and takes the server's spelling.
    auto dashed = skin_of_name(d.env(), "notch", "069a79f4-44e9-4726-a5be-fca90e38aaf5");
    ASSERT_TRUE(dashed) << error_of(dashed);
    EXPECT_EQ(dashed->name, "Notch");
    EXPECT_EQ(d.server.requests("GET", "/users/profiles/minecraft/notch").size(), 1u);
}

TEST(SkinLookup, NamesThatCannotHaveASkinAskNobody) {
    Mojang m;
    // An empty name, one of 17 letters, a hyphen, a space and non-ASCII letters are all refused
    // before any request is made.
    for (const char* name : {"", "abcdefghijklmnopq", "a-b", "a b", "\xc3\xa9l\xc3\xa8ve"}) {
        EXPECT_EQ(error_of(skin_of_name(m.env(), name, std::nullopt)), "This name cannot have a Mojang skin.") << name;
    }
    EXPECT_TRUE(m.server.requests().empty());
}

TEST(SkinLookup, PlayerLookupFailuresNeverUseTheCache) {
    struct Case {
        Reply reply;
        const char* text;
    };
    // 404 and 204 both mean there is no account. A 500, a dashed id, a missing name and a
    // non-string name all count as unexpected answers.
    const Case cases[] = {
        {Reply::empty(404), "No Minecraft account has this name, so there is no skin to show."},
        {Reply::empty(204), "No Minecraft account has this name, so there is no skin to show."},
        {Reply::text("<html>", 500), "Mojang returned an unexpected answer."},
        {Reply::json(R"({"id":"069a79f4-44e9-4726-a5be-fca90e38aaf5","name":"Notch"})"),
         "Mojang returned an unexpected answer."},
        {Reply::json(R"({"id":"069a79f444e94726a5befca90e38aaf5"})"), "Mojang returned an unexpected answer."},
        {Reply::json(R"({"id":"069a79f444e94726a5befca90e38aaf5","name":7})"), "Mojang returned an unexpected answer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Mojang m;
        // A fresh cache entry for kUuid exists, yet each failure of the name lookup is reported as
        // it is, with no session request and no answer from the cache.
        m.write_cache(unix_now());
        m.server.on("GET", "/users/profiles/minecraft/notch", c.reply);
        EXPECT_EQ(error_of(skin_of_name(m.env(), "notch", std::nullopt)), c.text);
        EXPECT_EQ(m.session_requests(), 0u);
    }
    Mojang m;
    auto env = m.env();
    // A closed local port makes the name lookup fail to connect, which is reported with the
    // network-error prefix.
    env.hosts.mojang_api = "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port());
    const std::string text = error_of(skin_of_name(env, "notch", std::nullopt));
    EXPECT_TRUE(text.starts_with("Could not reach Mojang: Network error: ")) << text;
}

TEST(SkinLookup, CacheFreshnessAndFallback) {
    {
        Mojang m;
        m.script_happy();
        // An entry ten minutes old counts as fresh: the cached name and image come back, and no
        // request is made at all.
        m.write_cache(unix_now() - 600);
        auto r = skin_of_name(m.env(), "", kUuid);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name, "Cached");
        EXPECT_EQ(r->data_url, png_data_url("cached-png"));
        EXPECT_TRUE(m.server.requests().empty());
    }
    {
        Mojang m;  // stale: Mojang is asked and its answer replaces the entry
        m.script_happy();
        // An entry twenty minutes old is stale. The session server is asked once, and the given
        // name, not the cached one, comes back.
        m.write_cache(unix_now() - 1200);
        auto r = skin_of_name(m.env(), "Given", kUuid);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name, "Given");
        EXPECT_EQ(m.session_requests(), 1u);
    }
    {
        Mojang m;  // stale and Mojang fails: the old entry stands in
        // Only the session route is scripted, and it answers 503. The refresh fails, and the stale
        // entry is returned instead of the error.
        m.server.on("GET", std::string("/session/minecraft/profile/") + kUuid, Reply::text("down", 503));
        m.write_cache(unix_now() - 1200);
        auto r = skin_of_name(m.env(), "", kUuid);
        ASSERT_TRUE(r) << error_of(r);
        EXPECT_EQ(r->name, "Cached");
        EXPECT_EQ(m.session_requests(), 1u);
    }
    {
        Mojang m;  // fetched in the future counts as fresh
        // A fetched time ahead of now must not count as old.
        m.write_cache(unix_now() + 100000);
        EXPECT_TRUE(skin_of_name(m.env(), "", kUuid));
        EXPECT_TRUE(m.server.requests().empty());
    }
}

// A new entry replaces the old files rather than writing into them: a reader that has the old image open
// (another lookup of the same player) never reads a mix of the two, and nothing else stays behind.
TEST(SkinLookup, CacheEntryIsReplacedWhole) {
    Mojang m;
    m.script_happy();
    m.write_cache(unix_now() - 1200);
    const fs::path dir = m.env().cache_dir;
    const fs::path held = m.root / "held";
    fs::create_directories(held);
    // The hard links keep the old files reachable under held. A lookup that wrote into the cached
    // files in place would show the new bytes through these links.
    for (const char* ext : {".png", ".json"})
        fs::create_hard_link(dir / (std::string(kUuid) + ext), held / (std::string("old") + ext));
    ASSERT_TRUE(skin_of_name(m.env(), "", kUuid));
    // The cache path now holds the fresh image, while the links still hold the old image and the
    // old record.
    EXPECT_EQ(mv::read_file(dir / (std::string(kUuid) + ".png")).value(), m.png);
    EXPECT_EQ(mv::read_file(held / "old.png").value(), "cached-png");
    EXPECT_NE(mv::read_file(held / "old.json").value().find(R"("name":"Cached")"), std::string::npos);
    // Exactly the png and the json remain in the cache folder, so no temporary file is left
    // behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2u);
}

TEST(SkinLookup, CacheRecordReading) {
    Mojang m;
    const std::string now = std::to_string(unix_now());
    struct Case {
        std::string meta;
        bool hit;
    };
    // Key order is free and unknown keys are ignored. A missing or negative fetched, a non-boolean
    // slim, a repeated key or trailing text makes the record unusable.
    const Case cases[] = {
        {"{\n  \"extra\": [1],\n  \"fetched\": " + now +
             ",\n  \"slim\": false,\n  \"uuid\": \"u\",\n  \"name\": \"N\"\n}",
         true},
        {R"({"name":"N","uuid":"u","slim":false})", false},
        {R"({"name":"N","uuid":"u","slim":false,"fetched":-1})", false},
        {R"({"name":"N","uuid":"u","slim":"no","fetched":1})", false},
        {R"({"name":"N","name":"M","uuid":"u","slim":false,"fetched":1})", false},
        {R"({"name":"N","uuid":"u","slim":false,"fetched":1} x)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        m.write_cache(0, c.meta);
        // A max age of UINT64_MAX takes freshness out of the check, so how the record reads alone
        // decides a hit.
        EXPECT_EQ(skin_cache_lookup(m.env().cache_dir, kUuid, UINT64_MAX).has_value(), c.hit);
    }
    fs::remove(m.env().cache_dir / (std::string(kUuid) + ".png"));
    // A readable record without its PNG is not a hit.
    m.write_cache(0, R"({"name":"N","uuid":"u","slim":false,"fetched":1})");
    fs::remove(m.env().cache_dir / (std::string(kUuid) + ".png"));
    EXPECT_FALSE(skin_cache_lookup(m.env().cache_dir, kUuid, UINT64_MAX));
    // An id that is a relative path gives no hit.
    EXPECT_FALSE(skin_cache_lookup(m.env().cache_dir, "../../etc/passwd", UINT64_MAX));
}

TEST(SkinLookup, SessionAndTextureFailures) {
    Mojang probe;
    const std::string other_host = "https://example.com/texture/abc";
    struct Case {
        const char* what;
        // session builds the reply from the case's own fixture, because texture_url comes from
        // that fixture's server.
        std::function<Reply(const Mojang&)> session;
        Reply texture;
        std::string text;  // empty: success
        bool slim = false;
    };
    // A non-200 session answer is reported with its status. Unreadable JSON, no properties, a
    // first textures property without a value, the case named bad base64, a texture on another
    // host, or an address of 200 characters all mean no custom skin. A textures property after
    // other elements is still found, and only a lowercase slim model counts as slim.
    const std::vector<Case> cases = {
        {"status", [](const Mojang&) { return Reply::text("x", 500); }, Reply::bytes(""),
         "Mojang session server answered 500."},
        {"no json", [](const Mojang&) { return Reply::text("x"); }, Reply::bytes(""),
         "This account has no custom skin."},
        {"empty properties", [](const Mojang&) { return Reply::json(R"({"properties":[]})"); }, Reply::bytes(""),
         "This account has no custom skin."},
        {"first textures lacks value",
         [](const Mojang&) {
             return Reply::json(R"({"properties":[{"name":"textures"},{"name":"textures","value":"e30="}]})");
         },
         Reply::bytes(""), "This account has no custom skin."},
        {"bad base64",
         [](const Mojang&) { return Reply::json(R"({"properties":[{"name":"textures","value":"e30"}]})"); },
         Reply::bytes(""), "This account has no custom skin."},
        {"other host",
         [&](const Mojang& m) { return Reply::json(Mojang::session_answer(m.skin_textures(other_host))); },
         Reply::bytes(""), "This account has no custom skin."},
        {"address of 200 bytes",
         [](const Mojang& m) {
             std::string url = m.texture_url();
             // The padding makes the address exactly 200 characters, one more than the 199 that
             // keep_if_textures_url accepts below.
             url += std::string(200 - url.size(), 'a');
             return Reply::json(Mojang::session_answer(m.skin_textures(url)));
         },
         Reply::bytes(""), "This account has no custom skin."},
        {"second element carries the textures",
         [](const Mojang& m) {
             return Reply::json(Mojang::session_answer(m.skin_textures(m.texture_url(), "slim"),
                                                       R"(7,{"name":"other","value":"e30="},)"));
         },
         Reply::bytes(""), "", true},
        {"model in capitals is classic",
         [](const Mojang& m) { return Reply::json(Mojang::session_answer(m.skin_textures(m.texture_url(), "SLIM"))); },
         Reply::bytes(""), "", false},
        {"texture 404",
         [](const Mojang& m) { return Reply::json(Mojang::session_answer(m.skin_textures(m.texture_url()))); },
         Reply::empty(404), "Could not download the skin: Network error: HTTP 404"},
        {"texture not png",
         [](const Mojang& m) { return Reply::json(Mojang::session_answer(m.skin_textures(m.texture_url()))); },
         Reply::bytes("GIF89a-----"), "The skin file is not a PNG image."},
        {"texture too large",
         [](const Mojang& m) { return Reply::json(Mojang::session_answer(m.skin_textures(m.texture_url()))); },
         Reply::bytes("\x89PNG" + std::string(262141, 'x')), "<network>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mojang m;
        m.server.on("GET", std::string("/session/minecraft/profile/") + kUuid, c.session(m));
        Reply texture = c.texture;
        // An empty texture reply with status 200 stands for the fixture's skin, so the success
        // cases receive a valid PNG.
        if (texture.body.empty() && texture.status == 200) texture.body = m.png;
        m.server.on("GET", "/texture/abc", texture);
        auto r = skin_of_name(m.env(), "Notch", kUuid);
        if (c.text.empty()) {
            ASSERT_TRUE(r) << error_of(r);
            EXPECT_EQ(r->slim, c.slim);
        } else if (c.text == "<network>") {
            // The oversized body is 4 + 262141 = 262145 bytes, one more than 256 KiB. It fails as
            // a download, so only the prefix is checked.
            EXPECT_TRUE(error_of(r).starts_with("Could not download the skin: Network error: ")) << error_of(r);
        } else {
            EXPECT_EQ(error_of(r), c.text);
            // With an old entry the same failure is answered from the cache.
            m.write_cache(1);
            auto fallback = skin_of_name(m.env(), "Notch", kUuid);
            ASSERT_TRUE(fallback) << error_of(fallback);
            EXPECT_EQ(fallback->name, "Cached");
        }
    }
}

TEST(SkinLookup, TextureAddressRuleOnTheProductionHost) {
    const std::string base = SkinHosts::production().textures;
    EXPECT_EQ(base, "https://textures.minecraft.net");
    // Plain http on the production texture host becomes https.
    EXPECT_EQ(normalize_texture_url("http://textures.minecraft.net/texture/a", base),
              "https://textures.minecraft.net/texture/a");
    // Only the first occurrence is rewritten, even when it does not start the text.
    EXPECT_EQ(normalize_texture_url("x http://textures.minecraft.net/a http://textures.minecraft.net/b", base),
              "x https://textures.minecraft.net/a http://textures.minecraft.net/b");
    // An address needs https, the exact host followed by a path, and a value at all. A bare host,
    // a longer host name that begins with it, and http are all refused.
    EXPECT_TRUE(keep_if_textures_url("https://textures.minecraft.net/texture/a", base));
    EXPECT_FALSE(keep_if_textures_url("https://textures.minecraft.net", base));
    EXPECT_FALSE(keep_if_textures_url("https://textures.minecraft.net.evil.com/a", base));
    EXPECT_FALSE(keep_if_textures_url("http://textures.minecraft.net/a", base));
    EXPECT_FALSE(keep_if_textures_url(std::nullopt, base));
    // This address has base.size() + 1 + (199 - base.size() - 1) = 199 characters and is accepted;
    // one more character is refused.
    std::string longest = base + "/" + std::string(199 - base.size() - 1, 'a');
    EXPECT_TRUE(keep_if_textures_url(longest, base));
    EXPECT_FALSE(keep_if_textures_url(longest + "a", base));
}
