// Importing the worn skin and the profile's skin history, and wearing a library skin, against fakes of
// the sign-in chain, the Minecraft services host and the Mojang services.

#include <gtest/gtest.h>

#include "mv/auth/account_file.hpp"
#include "mv/fakes/auth_services.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/environment.hpp"
#include "mv/skins/import_equip.hpp"
#include "mv/skins/profile.hpp"
#include "skin_fixture.hpp"

using namespace mv::skins;
using namespace mv::skins::testing;
using namespace mv::fakes;

namespace {

// Shared by the scripted profile, the Mojang routes and the stored account, so all of them must
// agree.
constexpr const char* kUuid = "069a79f444e94726a5befca90e38aaf5";
constexpr const char* kClientId = "16851121210d3779";

// The sign-in services scripted for one refresh of "refresh-1", the Mojang services on one more fake,
// and an account file in the data folder.
struct World {
    DataDir data;
    FakeMicrosoftSignIn microsoft{MicrosoftKind::Live, kClientId};
    FakeXboxUser user;
    FakeXsts xsts;
    FakeMinecraftServices mc;
    FakeServer mojang;
    // The system's own protector: a key of the test's own on Linux, DPAPI on Windows.
    std::shared_ptr<mv::platform::DataProtector> protector = mv::platform::user_data_protector(
        mv::platform::fixed_env({{"XDG_CONFIG_HOME", (data.root / "key").string()}}), data.root);
    std::string worn = skin_png(11);
    std::string history = skin_png(12);

    // Each step is scripted to accept only the token produced by the previous one: refresh-1 →
    // ms-access (and rotated refresh-2) → Xbox user token → XSTS token → Minecraft access token →
    // profile. The uhs value must match between the user and XSTS steps.
    World() {
        microsoft.refresh("refresh-1", {FakeMicrosoftSignIn::token("ms-access", "refresh-2")});
        user.authenticate("ms-access", {FakeXboxUser::token("xbl-user-token", "uhs-1234")});
        xsts.authorize("xbl-user-token", {FakeXsts::token("xsts-token", "uhs-1234")});
        mc.login_with_xbox("uhs-1234", "xsts-token", {FakeMinecraftServices::login("mc-access-token")});
        mc.profile("mc-access-token", {Reply::json(profile_json())});
        const std::string textures = R"({"textures":{"SKIN":{"url":")" + mojang.url("/texture/worn") + R"("}}})";
        mojang.on(
            "GET", std::string("/session/minecraft/profile/") + kUuid,
            Reply::json(R"({"properties":[{"name":"textures","value":")" + mv::base64_encode(textures) + "\"}]}"));
        mojang.on("GET", "/users/profiles/minecraft/Steve",
                  Reply::json(R"({"id":")" + std::string(kUuid) + R"(","name":"Steve"})"));
        mojang.on("GET", "/texture/worn", Reply::bytes(worn));
        mojang.on("GET", "/texture/old", Reply::bytes(history));
    }

    // One ACTIVE classic skin, one INACTIVE slim skin, one without a state on an outside host, and
    // the non-object 7. Only the first two become entries in OnlineImportsWornSkinAndHistory.
    std::string profile_json() const {
        return R"({"id":")" + std::string(kUuid) + R"(","name":"Steve","skins":[)" +
               R"({"id":"1","state":"ACTIVE","url":")" + mojang.url("/texture/worn") + R"(","variant":"CLASSIC"},)" +
               R"({"id":"2","state":"INACTIVE","url":")" + mojang.url("/texture/old") + R"(","variant":"SLIM"},)" +
               R"({"id":"3","url":"https://example.com/texture/x","variant":"classic"},7]})";
    }

    // The Mojang fake serves all three host roles without a CA file. The second list routes
    // Microsoft twice, then the Xbox user, XSTS, Minecraft services and Mojang fakes.
    SkinJobEnv env() const {
        return {data.root,
                {mojang.base(), mojang.base(), mojang.base(), {}},
                {microsoft.base(), microsoft.base(), user.base(), xsts.base(), mc.base(), mojang.base()},
                protector};
    }
    mv::auth::StoredAccount account(std::string refresh = "refresh-1") const {
        return {kClientId, std::move(refresh), "Steve", kUuid};
    }
    // Saves the account with refresh-1 through the same protector that stored() reads it back
    // with.
    void sign_in() const {
        ASSERT_TRUE(mv::auth::save_auth_file(mv::auth::auth_file_path(data.root), account(), *protector));
    }
    std::optional<mv::auth::StoredAccount> stored() const {
        return mv::auth::load_auth_file(mv::auth::auth_file_path(data.root), *protector);
    }
    // The Mojang fake is not among the checked services.
    void expect_no_problems() const {
        for (const CheckedService* s : std::initializer_list<const CheckedService*>{&microsoft, &user, &xsts, &mc})
            EXPECT_EQ(s->problems(), std::vector<std::string>{}) << s->base();
    }
    // Adds a library skin directly and returns its id.
    std::string add(const std::string& png, bool slim = false) const {
        return add_skin_file(data.root, "mine", "file", png, slim, false, "").value();
    }
};

template <typename T>
std::string error_of(const mv::Result<T>& r) {
    return r ? "<ok>" : r.error().display();
}

}  // namespace

// The worn skin comes first with source "account", and the history entry follows. Equipping
// follows the ACTIVE skin, and the refresh token rotated by the sign-in is saved.
TEST(ImportSkin, OnlineImportsWornSkinAndHistory) {
    World w;
    w.sign_in();
    auto cards = skin_import_current_blocking(w.env(), "Steve", std::string_view(kUuid), true);
    ASSERT_TRUE(cards) << error_of(cards);
    w.expect_no_problems();
    Library lib = load_skin_library(w.data.root);
    ASSERT_EQ(lib.entries.size(), 2u);
    EXPECT_EQ(lib.entries[0].id, id_of(w.worn));
    EXPECT_EQ(lib.entries[0].source, "account");
    EXPECT_EQ(lib.entries[0].owner, kUuid);
    EXPECT_EQ(lib.entries[1].id, id_of(w.history));
    EXPECT_EQ(lib.entries[1].source, "history");
    EXPECT_EQ(lib.entries[1].name, "Steve");
    EXPECT_TRUE(lib.entries[1].slim);
    EXPECT_EQ(lib.entries[1].owner, kUuid);
    EXPECT_EQ(lib.equipped, id_of(w.worn));
    EXPECT_EQ(cards->size(), 2u);
    EXPECT_EQ(w.stored()->refresh_token, "refresh-2");
}

TEST(ImportSkin, OfflineProfileImportsByNameWithoutHistory) {
    World w;
    w.sign_in();
    // Without a uuid and offline, the skin is found by name: the owner is the lowercased name,
    // nothing is equipped, and Microsoft gets no token request.
    auto cards = skin_import_current_blocking(w.env(), "Steve", std::nullopt, false);
    ASSERT_TRUE(cards) << error_of(cards);
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_EQ((*cards)[0].entry.source, "account");
    EXPECT_EQ((*cards)[0].entry.owner, "steve");
    EXPECT_FALSE((*cards)[0].equipped);
    EXPECT_EQ(w.microsoft.count("POST", w.microsoft.token_path()), 0u);
}

TEST(ImportSkin, FailuresStillAnswerTheCards) {
    World w;
    const std::string mine = w.add(skin_png(1));
    SkinJobEnv env = w.env();
    // With no account file and every host unreachable, the import fails quietly and still answers
    // the existing library.
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
    env.hosts = {closed, closed, closed, {}};
    auto cards = skin_import_current_blocking(env, "Steve", std::string_view(kUuid), true);  // no account file
    ASSERT_TRUE(cards) << error_of(cards);
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_EQ((*cards)[0].entry.id, mine);
}

// A library the disk will not keep (a folder at its name) is no import: the answer says so, for the worn skin
// and for the profile's history alike, rather than an empty card list.
TEST(ImportSkin, ALibraryThatCannotBeSavedIsAnsweredAsTheError) {
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        World w;
        w.sign_in();
        // A non-empty folder at the library's path blocks saving, in both modes.
        fs::create_directories(w.data.library() / "kept");
        auto cards = skin_import_current_blocking(
            w.env(), "Steve", online ? std::optional<std::string_view>(kUuid) : std::nullopt, online);
        ASSERT_FALSE(cards) << "answered " << cards->size() << " cards";
        EXPECT_TRUE(error_of(cards).starts_with("Could not save the skin library: ")) << error_of(cards);
        // The error text names the library path.
        EXPECT_NE(error_of(cards).find(w.data.library().string()), std::string::npos) << error_of(cards);
        EXPECT_TRUE(fs::is_directory(w.data.library() / "kept")) << "what stands at the name is left as it is";
    }
}

TEST(EquipSkin, OfflineMarksWithoutNetwork) {
    World w;
    const std::string id = w.add(skin_png(2));
    auto cards = skin_equip_blocking(w.env(), id, false);
    ASSERT_TRUE(cards) << error_of(cards);
    EXPECT_TRUE((*cards)[0].equipped);
    // Marking offline sends nothing to the Minecraft services host.
    EXPECT_TRUE(w.mc.server().requests().empty());
    EXPECT_EQ(error_of(skin_equip_blocking(w.env(), "00000000000000aa", false)), "This skin no longer exists.");
}

TEST(EquipSkin, OnlineUploadsThenMarks) {
    World w;
    w.sign_in();
    const std::string png = slim_skin_png(3);
    // Added as classic, yet the upload below sends "slim". As with slim_skin_png in ArmModel, the
    // stored entry is slim from its pixels.
    const std::string id = w.add(png);
    w.mc.server().on("POST", "/minecraft/profile/skins", Reply::json(w.profile_json()));
    auto cards = skin_equip_blocking(w.env(), id, true);
    ASSERT_TRUE(cards) << error_of(cards);
    w.expect_no_problems();
    EXPECT_EQ(load_skin_library(w.data.root).equipped, id);
    EXPECT_EQ(w.stored()->refresh_token, "refresh-2");

    auto uploads = w.mc.server().requests("POST", "/minecraft/profile/skins");
    ASSERT_EQ(uploads.size(), 1u);
    const auto& up = uploads[0];
    EXPECT_EQ(up.header("Accept"), "application/json");
    EXPECT_EQ(up.header("Authorization"), "Bearer mc-access-token");
    const std::string content_type = up.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=----marvolt";
    ASSERT_TRUE(content_type.starts_with(prefix)) << content_type;
    // "----marvolt" is 11 characters, so this keeps the whole boundary after "boundary=".
    const std::string boundary = content_type.substr(prefix.size() - 11);
    // The server sees the two parts; the bytes around them are pinned by SkinProfile.UploadBodyAndProfileReading.
    ASSERT_EQ(up.parts.size(), 2u);
    EXPECT_EQ(up.parts[0].name, "file");
    EXPECT_EQ(up.parts[0].filename, "skin.png");
    EXPECT_EQ(up.parts[0].content_type, "image/png");
    EXPECT_TRUE(up.parts[0].content == png);
    EXPECT_EQ(up.parts[1].name, "variant");
    EXPECT_EQ(up.parts[1].content, "slim");
    // The length must equal the body built from that boundary with the slim variant.
    EXPECT_EQ(up.header("Content-Length"), std::to_string(upload_body(boundary, png, true).size()));
}

TEST(EquipSkin, OnlineFailures) {
    struct Case {
        const char* what;
        Reply upload;
        std::string text;
    };
    const Case cases[] = {
        {"refused with a message", Reply::json(R"({"errorMessage":"Invalid skin"})", 400),
         "Mojang did not accept the skin: Unexpected authentication response: skin: Invalid skin"},
        {"refused without JSON", Reply::text("nope", 500),
         "Mojang did not accept the skin: Unexpected authentication response: skin: HTTP 500"},
        {"200 without JSON", Reply::text("ok"),
         "Mojang did not accept the skin: Unexpected authentication response: profile: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.sign_in();
        const std::string id = w.add(skin_png(4));
        w.mc.server().on("POST", "/minecraft/profile/skins", c.upload);
        const std::string text = error_of(skin_equip_blocking(w.env(), id, true));
        EXPECT_TRUE(text.starts_with(c.text)) << text;
        // Each refusal leaves nothing equipped. The refresh token already rotated, though, so
        // refresh-2 is kept.
        EXPECT_EQ(load_skin_library(w.data.root).equipped, std::nullopt);
        // The refresh already used up "refresh-1"; the account keeps the token that still works.
        EXPECT_EQ(w.stored()->refresh_token, "refresh-2");
    }

    World w;
    const std::string id = w.add(skin_png(5));
    EXPECT_EQ(error_of(skin_equip_blocking(w.env(), id, true)), "Sign in with Microsoft to change your skin.");
    w.sign_in();
    // The same refresh-1 is now answered with invalid_grant.
    w.microsoft.refresh("refresh-1", {FakeMicrosoftSignIn::oauth_error("invalid_grant", "expired")});
    const std::string text = error_of(skin_equip_blocking(w.env(), id, true));
    EXPECT_TRUE(text.starts_with("Could not sign in to Minecraft: ")) << text;
    // With sign-in failing, an unknown id still gets its own message, so the id is checked before
    // signing in.
    EXPECT_EQ(error_of(skin_equip_blocking(w.env(), "00000000000000aa", true)), "This skin no longer exists.");
    fs::remove(w.data.root / "skins" / (id + ".png"));
    // Likewise the missing file is reported before sign-in is tried.
    EXPECT_TRUE(error_of(skin_equip_blocking(w.env(), id, true)).starts_with("Could not read the skin: "));
}

TEST(SkinProfile, UploadBodyAndProfileReading) {
    EXPECT_EQ(upload_boundary(0), "----marvolt0");
    // The counter is appended in lowercase hex without padding.
    EXPECT_EQ(upload_boundary(0x1A2B), "----marvolt1a2b");
    EXPECT_EQ(
        upload_body("B", "PNG", false),
        "--B\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\nclassic\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\nContent-Type: image/png\r\n\r\n"
        "PNG\r\n--B--\r\n");

    // Wrong types become empty strings: name 5, state 1, and the non-object "x" as a default skin.
    // Only input that is not JSON fails.
    auto p = parse_profile(R"({"id":"i","name":5,"skins":[{"url":"u","variant":"SLIM","state":1},"x"]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (PlayerProfile{"i", "", {{"", "", "u", "SLIM"}, {}}}));
    EXPECT_EQ(parse_profile("[1]").value(), PlayerProfile{});
    auto bad = parse_profile("not json");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(mv::auth::auth_error_text(bad.error()).starts_with("Unexpected authentication response: profile: "));
}
