/*
 * Tests the hosting transport: the error mapping on fixed status and body pairs, and
 * send_hosting_call against a local fake server for headers, redirects, body limits, a closed port
 * and header injection. shown prints a value as compact JSON or an error as "ERR " and its code,
 * so each case compares one string.
 */
#include <gtest/gtest.h>

#include <string>

#include "mv/fakes/server.hpp"
#include "mv/hosting/hosting_api.hpp"

using mv::fakes::FakeServer;
using mv::fakes::Reply;
using namespace mv::hosting;

namespace {

HostingCall get_call(std::string path, std::optional<std::string> token = {}, std::optional<std::string> cookie = {}) {
    HostingCall call;
    call.path = std::move(path);
    call.token = std::move(token);
    call.cookie = std::move(cookie);
    return call;
}

std::string shown(const HostingResult& r) { return r ? mv::to_compact_json(*r) : "ERR " + r.error().display(); }

}  // namespace

TEST(HostingErrors, AnswersBecomeValuesOrCodes) {
    // The longest code that is accepted; with "B" appended it has 81 characters and is rejected.
    const std::string code80(80, 'A');
    const struct {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {204, "not json at all", R"({"ok":true})"},
        {200, "", "ERR HOSTING_INVALID_RESPONSE"},
        {200, "null", "null"},
        {201, " [1,{\"a\":2}] \n", R"([1,{"a":2}])"},
        {200, "{} x", "ERR HOSTING_INVALID_RESPONSE"},
        {401, R"({"error":{"code":"X"}})", "ERR X"},
        {401, R"({"error":"X"})", "ERR HOSTING_LOGIN_REQUIRED"},
        {401, R"({"error":{"code":"lower_case"}})", "ERR HOSTING_LOGIN_REQUIRED"},
        {401, R"({"error":{"code":")" + code80 + "B\"}}", "ERR HOSTING_LOGIN_REQUIRED"},
        {401, R"({"error":{"code":7}})", "ERR HOSTING_LOGIN_REQUIRED"},
        {401, R"({"error":{"code":""}})", "ERR HOSTING_LOGIN_REQUIRED"},
        {403, R"({"error":{"code":")" + code80 + "\"}}", "ERR " + code80},
        {409, R"({"error":{"code":"SLUG_TAKEN_2"}})", "ERR SLUG_TAKEN_2"},
        {409, R"({"error":{"code":"SLUG TAKEN"}})", "ERR HOSTING_REQUEST_FAILED"},
        {500, "<html><body>Oops</body></html>", "ERR HOSTING_INVALID_RESPONSE"},
        {500, "{}", "ERR HOSTING_REQUEST_FAILED"},
        {302, R"({"error":{"code":"MOVED"}})", "ERR MOVED"},
        {100, "[]", "ERR HOSTING_REQUEST_FAILED"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(map_hosting_error(c.status, c.body)), c.expected) << c.status << " " << c.body;
}

TEST(HostingTransport, RequestCarriesExactlyTheHostingHeaders) {
    FakeServer server;
    server.on("POST", "/dashboard/api/launcher/v1/servers/quote", Reply::json(R"({"quoteId":"q1"})"));
    HostingApi api{server.base(), {}};
    HostingCall call = get_call("servers/quote", "tok");
    call.method = mv::http::Method::Post;
    call.body = R"({"a":1})";
    EXPECT_EQ(shown(send_hosting_call(api, call, kHostingRequestFailed)), R"({"quoteId":"q1"})");
    auto got = server.requests("POST", "/dashboard/api/launcher/v1/servers/quote");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].body, R"({"a":1})");
    // The empty user agent setting means no User-Agent header at all.
    EXPECT_FALSE(got[0].header("User-Agent"));
    // The client's own "*/*" at most: the launcher asks for no media type.
    EXPECT_EQ(got[0].header("Accept").value_or("*/*"), "*/*");
    // The call set no cookie, so none is sent.
    EXPECT_FALSE(got[0].header("Cookie"));
}

TEST(HostingTransport, RedirectsAreAnswersAndBrokenBodiesAreInvalid) {
    FakeServer server;
    server.on("GET", "/elsewhere", Reply::json("[]"));
    server.on("GET", "/dashboard/api/launcher/v1/moved",
              Reply::json("{}", 302).header("Location", server.url("/elsewhere")));
    // 24,000,001 bytes, one over the answer limit.
    server.on("GET", "/dashboard/api/launcher/v1/big", Reply::json(std::string(24'000'001, ' ')));
    // Exactly 24,000,000 bytes: at the limit it is still read and parses to 1.
    server.on("GET", "/dashboard/api/launcher/v1/limit", Reply::json("1" + std::string(23'999'999, ' ')));
    // A lone byte 0xE9 is not valid UTF-8, so the strict check refuses the body.
    server.on("GET", "/dashboard/api/launcher/v1/latin1", Reply::json("\"caf\xE9\""));
    Reply cut = Reply::json(R"({"servers":[1,2,3]})");
    // The reply is cut short, so the read fails and the result is HOSTING_INVALID_RESPONSE.
    cut.drop_after = 5;
    server.on("GET", "/dashboard/api/launcher/v1/cut", cut);
    HostingApi api{server.base(), {}};
    auto get = [&](std::string path) {
        return shown(send_hosting_call(api, get_call(std::move(path)), kHostingRequestFailed));
    };
    // The 302 is not followed: its body "{}" has no code, so the fallback applies, and /elsewhere
    // is never asked.
    EXPECT_EQ(get("moved"), "ERR HOSTING_REQUEST_FAILED");
    EXPECT_TRUE(server.requests("GET", "/elsewhere").empty());
    EXPECT_EQ(get("big"), "ERR HOSTING_INVALID_RESPONSE");
    EXPECT_EQ(get("limit"), "1");
    EXPECT_EQ(get("latin1"), "ERR HOSTING_INVALID_RESPONSE");
    EXPECT_EQ(get("cut"), "ERR HOSTING_INVALID_RESPONSE");
}

TEST(HostingTransport, NoAnswerIsTheCallersCode) {
    // Nothing listens on this port, so there is no answer and each call returns the code it was
    // given.
    HostingApi api{"http://127.0.0.1:" + std::to_string(mv::fakes::closed_port()), {}};
    EXPECT_EQ(shown(send_hosting_call(api, get_call("me"), kHostingLoginFailed)), "ERR HOSTING_LOGIN_FAILED");
    EXPECT_EQ(shown(send_hosting_call(api, get_call("me"), kHostingRequestFailed)), "ERR HOSTING_REQUEST_FAILED");
}

TEST(HostingTransport, LineBreakInAHeaderValueSendsNothing) {
    FakeServer server;
    server.on("GET", "/dashboard/api/launcher/v1/me", Reply::json("{}"));
    HostingApi api{server.base(), {}};
    // CRLF, a bare LF and an embedded NUL, each tried once as the token and once as the cookie.
    for (const std::string& bad : std::vector<std::string>{"a\r\nX-Evil: 1", "a\nb", std::string("a\0b", 3)}) {
        EXPECT_EQ(shown(send_hosting_call(api, get_call("me", bad), kHostingRequestFailed)),
                  "ERR HOSTING_REQUEST_FAILED");
        EXPECT_EQ(shown(send_hosting_call(api, get_call("me", {}, bad), kHostingLoginFailed)),
                  "ERR HOSTING_LOGIN_FAILED");
    }
    // None of the six calls reached the server.
    EXPECT_TRUE(server.requests().empty());
}
