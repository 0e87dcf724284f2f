/*
 * Table-driven tests of the helpers that build requests and read answers in the sign-in chain:
 * form encoding, strict JSON body parsing, string and count fields, error texts from Minecraft
 * answers, the user-facing text of each AuthError kind, and how a client id is classified,
 * normalized and mapped to its Microsoft endpoints and scope. Each case states the exact output
 * expected.
 */
#include <gtest/gtest.h>

#include <string>

#include "mv/auth/answers.hpp"
#include "mv/auth/auth_error.hpp"
#include "mv/auth/client_id.hpp"
#include "mv/auth/transport.hpp"

using namespace mv::auth;

TEST(FormEncoding, WhatwgSerializerTable) {
    struct Case {
        std::string value;
        std::string encoded;
    };
    // Only letters, digits and *-._ pass unchanged, a space becomes '+', and every other byte
    // becomes %XX in upper-case hex, including NUL and each byte of a multi-byte character.
    const Case cases[] = {
        {"", ""},
        {"a b&c", "a+b%26c"},
        {"AZaz09*-._", "AZaz09*-._"},
        {"~!'()", "%7E%21%27%28%29"},  // kept by RFC 3986 escapers, not by this serializer
        {"+=/?#%", "%2B%3D%2F%3F%23%25"},
        {"\xC5\xBC\xC3\xB3\xC5\x82w", "%C5%BC%C3%B3%C5%82w"},  // "żółw": every UTF-8 byte, upper-case hex
        {"\t\r\n", "%09%0D%0A"},
        {std::string("a\0b", 3), "a%00b"},
        {"service::user.auth.xboxlive.com::MBI_SSL", "service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL"},
        {"urn:ietf:params:oauth:grant-type:device_code", "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
    };
    // Every value is checked both as a value and as a name, so both sides of '=' share one
    // encoding.
    for (const auto& c : cases) {
        EXPECT_EQ(form_urlencode({{"k", c.value}}), "k=" + c.encoded) << c.value;
        EXPECT_EQ(form_urlencode({{c.value, "v"}}), c.encoded + "=v") << "as a name: " << c.value;
    }
}

TEST(FormEncoding, PairsKeepTheirOrder) {
    EXPECT_EQ(form_urlencode({{"client_id", "abc"}, {"scope", "XboxLive.signin offline_access"}, {"x", ""}}),
              "client_id=abc&scope=XboxLive.signin+offline_access&x=");
    // An empty list gives an empty string, not a lone '='.
    EXPECT_EQ(form_urlencode({}), "");
}

TEST(ParseJsonBody, AcceptsOneValueWithWhiteSpace) {
    auto r = parse_json_body(" \n{\"b\":1,\"a\":2}\t ");
    ASSERT_TRUE(r.has_value());
    // The first key is "b", so the parsed object keeps document order instead of sorting its keys.
    EXPECT_EQ(r->begin().key(), "b");  // document order kept
}

TEST(ParseJsonBody, FailuresCarryParserMessageAndBodyStart) {
    auto empty = parse_json_body("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind(), AuthError::Kind::Unexpected);
    // The detail is the parser's message, then ": " and the start of the body; an empty body
    // leaves the message and an empty tail.
    EXPECT_TRUE(empty.error().detail().ends_with(": ")) << empty.error().detail();
    EXPECT_GT(empty.error().detail().size(), 2u);

    // Text after the first value, including a second value, makes the body fail.
    EXPECT_FALSE(parse_json_body("{} trailing").has_value());
    EXPECT_FALSE(parse_json_body("{}{}").has_value());

    // 300 characters of two bytes each: the detail ends with exactly the first 200 characters.
    std::string body;
    for (int i = 0; i < 300; ++i) body += "\xC5\xBC";
    auto long_body = parse_json_body(body);
    ASSERT_FALSE(long_body.has_value());
    const std::string& d = long_body.error().detail();
    // 300 two-byte characters are 600 bytes; the first 200 characters are 400 bytes, and the check
    // against 402 bytes shows a 201st character is not added.
    EXPECT_TRUE(d.ends_with(": " + body.substr(0, 400))) << d;
    EXPECT_FALSE(d.ends_with(body.substr(0, 402)));
}

TEST(RequiredStringField, OnlyATextMemberOfAnObject) {
    EXPECT_EQ(required_string_field(mv::Json::parse(R"({"user_code":"ABC"})"), "user_code").value(), "ABC");
    // A number, an absent key, null, an array holding the name and a bare string all give the same
    // error.
    for (const char* text : {R"({"user_code":5})", R"({})", R"({"user_code":null})", R"(["user_code"])", "\"x\""}) {
        auto r = required_string_field(mv::Json::parse(text), "user_code");
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), AuthError::unexpected("missing field user_code")) << text;
    }
}

TEST(OptionalCount, OnlyNonNegativeIntegersCount) {
    struct Case {
        const char* json;
        std::uint64_t expected;
    };
    // Only JSON integers from 0 up to the 64-bit maximum count; negatives, fractions, 5.0, 1e2,
    // strings, null, booleans and a non-object input all fall back to the default of 42.
    const Case cases[] = {
        {R"({"n":7})", 7},     {R"({"n":0})", 0},     {R"({"n":18446744073709551615})", 18446744073709551615ull},
        {R"({})", 42},         {R"({"n":-1})", 42},   {R"({"n":2.5})", 42},
        {R"({"n":5.0})", 42},  {R"({"n":1e2})", 42},  {R"({"n":"5"})", 42},
        {R"({"n":null})", 42}, {R"({"n":true})", 42}, {R"([7])", 42},
    };
    for (const auto& c : cases) EXPECT_EQ(optional_count(mv::Json::parse(c.json), "n", 42), c.expected) << c.json;
}

TEST(MinecraftErrorText, DetailTable) {
    struct Case {
        const char* context;
        std::uint16_t status;
        const char* body;
        const char* text;
    };
    // errorMessage wins over error; when errorMessage is present but not a string, the HTTP status
    // is used and error is not consulted; a body that is not a JSON object also gives the status.
    const Case cases[] = {
        {"skin", 400, "not json", "skin: HTTP 400"},
        {"profile", 400, R"({"error":"NOT_FOUND"})", "profile: NOT_FOUND"},
        {"skin", 401, R"({"errorMessage":"bad skin","error":"E"})", "skin: bad skin"},
        {"skin", 403, R"({"errorMessage":null,"error":"E"})", "skin: HTTP 403"},  // present, not a text: no fallback
        {"skin", 500, R"({"error":5})", "skin: HTTP 500"},
        {"skin", 500, R"(["error"])", "skin: HTTP 500"},
        {"skin", 502, "", "skin: HTTP 502"},
    };
    for (const auto& c : cases) {
        AuthError e = minecraft_error_text(c.context, c.status, c.body);
        EXPECT_EQ(e, AuthError::unexpected(c.text)) << c.body;
    }
    // The user-facing text adds the "Unexpected authentication response: " prefix to the detail.
    EXPECT_EQ(auth_error_text(minecraft_error_text("skin", 400, "<html>")),
              "Unexpected authentication response: skin: HTTP 400");
}

TEST(AuthErrorText, EveryVariant) {
    EXPECT_EQ(auth_error_text(AuthError::network("timed out")), "Network error: timed out");
    EXPECT_EQ(auth_error_text(AuthError::declined()), "Sign-in was declined.");
    EXPECT_EQ(auth_error_text(AuthError::expired()), "This sign-in code expired. Please try again.");
    EXPECT_EQ(auth_error_text(AuthError::cancelled()), "Cancelled");
    EXPECT_EQ(auth_error_text(AuthError::message("Xbox Live: HTTP 400")), "Xbox Live: HTTP 400");
    EXPECT_EQ(auth_error_text(AuthError::not_owned()), "This Microsoft account does not own Minecraft Java Edition.");
    EXPECT_EQ(auth_error_text(AuthError::registration_rejected()),
              "Minecraft rejected the application registration (HTTP 403). The application ID must be approved "
              "for Minecraft API access.");
    EXPECT_EQ(auth_error_text(AuthError::unexpected("missing field id")),
              "Unexpected authentication response: missing field id");
    EXPECT_EQ(to_error(AuthError::declined()).display(), "Sign-in was declined.");
}

TEST(ClientId, KindAndNormalForm) {
    struct Case {
        std::string id;
        bool legacy;
        std::string normal;
    };
    // An id counts as legacy when its trimmed form is exactly 16 hex digits of either case; an
    // empty or all-white-space id becomes the built-in legacy id, and other ids are only trimmed.
    const Case cases[] = {
        {"16851121210d3779", true, "16851121210d3779"},
        {"  16851121210D3779 \t", true, "16851121210D3779"},
        {"", true, "16851121210d3779"},
        {" \n ", true, "16851121210d3779"},
        {"\xE2\x80\x83"
         "16851121210d3779\xC2\xA0",
         true, "16851121210d3779"},  // Unicode spaces trimmed
        {"16851121210d377g", false, "16851121210d377g"},
        {"16851121210d377", false, "16851121210d377"},
        {"16851121210d37790", false, "16851121210d37790"},
        {"00000000-0000-0000-0000-00000000abcd", false, "00000000-0000-0000-0000-00000000abcd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_legacy_client_id(c.id), c.legacy) << c.id;
        EXPECT_EQ(normalize_client_id(c.id), c.normal) << c.id;
    }
}

TEST(ClientId, FlavorOfEachKind) {
    AuthEndpoints ep = AuthEndpoints::production();
    // Legacy ids use login.live.com's device-code and token pages and a service scope, and send
    // the Microsoft token without the "d=" prefix.
    MicrosoftFlavor legacy = microsoft_flavor("16851121210d3779", ep);
    EXPECT_EQ(legacy.device_code_url, "https://login.live.com/oauth20_connect.srf");
    EXPECT_EQ(legacy.token_url, "https://login.live.com/oauth20_token.srf");
    EXPECT_EQ(legacy.scope, "service::user.auth.xboxlive.com::MBI_SSL");
    EXPECT_FALSE(legacy.ticket_needs_d_prefix);

    // The endpoint is changed so the platform flavor's URLs are shown to be built from ms_login,
    // followed by the consumers v2.0 paths.
    ep.ms_login = "http://127.0.0.1:4567";
    MicrosoftFlavor platform = microsoft_flavor("c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb", ep);
    EXPECT_EQ(platform.device_code_url, "http://127.0.0.1:4567/consumers/oauth2/v2.0/devicecode");
    EXPECT_EQ(platform.token_url, "http://127.0.0.1:4567/consumers/oauth2/v2.0/token");
    EXPECT_EQ(platform.scope, "XboxLive.signin offline_access");
    // This flag feeds xbox_minecraft_chain, which then sends the RPS ticket as "d=<token>".
    EXPECT_TRUE(platform.ticket_needs_d_prefix);
}
