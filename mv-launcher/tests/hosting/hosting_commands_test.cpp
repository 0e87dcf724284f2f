/*
 * Drives the two hosting commands, hosting_read and hosting_action, through the launcher's
 * asynchronous dispatch against a fake server, and checks both the answer text and what was sent.
 * Tables of cases pair JSON arguments with either the echoed method and path or an "ERR " code.
 * Refused cases must send nothing, so counting the recorded requests shows that validation runs
 * before any network call. Other tests check how the checks are ordered against the session lock
 * (broken with poison_for_test), and cover sign-out, the input size limit and an unreachable
 * server. Each test builds its own HostingLauncher, so each starts with no token and an empty
 * request log.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hosting_fixture.hpp"

using mv::fakes::RecordedRequest;
using mv::fakes::Reply;
using mv::launcher::testing::HostingLauncher;

namespace {

// Answers every API request with its own method and path, so a test sees where a call went.
void echo_everything(HostingLauncher& l) {
    // The reply is a JSON array of the method and the path as the server saw them. For example, a
    // GET to kApi + "/me" answers ["GET","/dashboard/api/launcher/v1/me"], which
    // echoed("GET","me") rebuilds. Matching the command's answer against it proves that the route
    // was right and that the reply came back unchanged.
    auto echo = [](const RecordedRequest& r) { return Reply::json(fmt::format(R"(["{}","{}"])", r.method, r.path)); };
    // Registers the same wildcard route for each of the four methods the commands use.
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"})
        l.server.on(method, std::string(mv::launcher::testing::kApi) + "/*", echo);
}

std::string echoed(std::string_view method, std::string_view path) {
    // The prefix is written out in full rather than built from kApi, so a change to kApi makes
    // these expectations fail instead of moving along with it.
    return fmt::format(R"(["{}","/dashboard/api/launcher/v1/{}"])", method, path);
}

}  // namespace

TEST(HostingRead, ResourcesMapToTheirPaths) {
    HostingLauncher l;
    echo_everything(l);
    l.set_token("hs-1");
    // id128 is 128 characters (64 + 63 + 1) and is accepted, while the same id plus "x" (129)
    // gives INVALID_ID. In the same way, engine80 is 80 digits and is accepted, while 81 digits
    // gives INVALID_ENGINE.
    const std::string id128 = std::string(64, 'a') + std::string(63, 'Z') + "_";
    const std::string engine80(80, '9');
    // Resources that take no id (me, legal, plans, engines, servers) ignore any id they are given,
    // even "ignored/../x". Server, console and request need an id: every accepted one in the table
    // uses only letters, digits, '-' and '_', and slash, dot, space, percent, '?', non-ASCII,
    // empty, null and a missing id are all refused. Resource names match exactly ("Servers"
    // fails). A wrong JSON type gets the argument parser's message naming the key, not a hosting
    // code.
    const struct {
        // The raw JSON handed to hosting_read.
        std::string args;
        // The exact expected reply: either the echo or "ERR " followed by a code.
        std::string answer;
    } cases[] = {
        {R"({"resource":"me"})", echoed("GET", "me")},
        {R"({"resource":"legal","id":"ignored/../x"})", echoed("GET", "legal")},
        {R"({"resource":"plans"})", echoed("GET", "plans")},
        {R"({"resource":"engines","id":null})", echoed("GET", "engines")},
        {R"({"resource":"servers","id":"abc"})", echoed("GET", "servers")},
        {R"({"resource":"server","id":"Ab-9_z"})", echoed("GET", "servers/Ab-9_z")},
        {R"({"resource":"server","id":")" + id128 + "\"}", echoed("GET", "servers/" + id128)},
        {R"({"resource":"console","id":"s1"})", echoed("GET", "servers/s1/console")},
        {R"({"resource":"request","id":"0f8e-77"})", echoed("GET", "requests/0f8e-77")},
        {R"({"resource":"versions","id":")" + engine80 + "\"}", echoed("GET", "engines/" + engine80 + "/versions")},
        {R"({"resource":"server","id":"a/b"})", "ERR INVALID_ID"},
        {R"({"resource":"server","id":"a.b"})", "ERR INVALID_ID"},
        {R"({"resource":"server","id":".."})", "ERR INVALID_ID"},
        {R"({"resource":"server","id":"a b"})", "ERR INVALID_ID"},
        {R"({"resource":"server","id":"a%2Fb"})", "ERR INVALID_ID"},
        {R"({"resource":"server","id":"a?x=1"})", "ERR INVALID_ID"},
        {R"({"resource":"console","id":"caf\u00e9"})", "ERR INVALID_ID"},
        {R"({"resource":"request","id":""})", "ERR INVALID_ID"},
        {R"({"resource":"request","id":null})", "ERR INVALID_ID"},
        {R"({"resource":"server"})", "ERR INVALID_ID"},
        {R"({"resource":"server","id":")" + id128 + "x\"}", "ERR INVALID_ID"},
        {R"({"resource":"versions","id":")" + engine80 + "1\"}", "ERR INVALID_ENGINE"},
        {R"({"resource":"versions","id":null})", "ERR INVALID_ENGINE"},
        {R"({"resource":"Servers"})", "ERR INVALID_RESOURCE"},
        {R"({"resource":"files","id":"a/b"})", "ERR INVALID_RESOURCE"},
        {R"({"resource":"../admin"})", "ERR INVALID_RESOURCE"},
        {R"({"resource":5})",
         "ERR invalid args `resource` for command `hosting_read`: invalid type: integer `5`, expected a string"},
        {R"({"resource":"server","id":7})",
         "ERR invalid args `id` for command `hosting_read`: invalid type: integer `7`, expected a string"},
    };
    // Only accepted cases are counted, since each should send exactly one request and each refusal
    // none; the total is checked after the loop.
    std::size_t expected_requests = 0;
    for (const auto& c : cases) {
        // Streaming c.args names the failing case in the gtest message.
        EXPECT_EQ(l.call_async("hosting_read", c.args.c_str()), c.answer) << c.args;
        if (!c.answer.starts_with("ERR")) ++expected_requests;
    }
    // Refused reads sent nothing; the others carried the token and no body.
    auto sent = l.server.requests();
    EXPECT_EQ(sent.size(), expected_requests);
    for (const auto& r : sent) {
        EXPECT_EQ(r.header("Authorization"), "Bearer hs-1");
        // header() is tested as a boolean here, so this checks that the header was absent, not
        // merely empty.
        EXPECT_FALSE(r.header("Content-Type"));
        EXPECT_EQ(r.body, "");
    }
}

// Legal documents are the one resource readable without a token, and they go out with no
// Authorization header. Servers without a token fails locally with HOSTING_LOGIN_REQUIRED and
// never reaches the server.
TEST(HostingRead, WithoutASessionOnlyTheDocumentsAreRead) {
    HostingLauncher l;
    l.server.on("GET", l.api("legal"), Reply::json(R"({"version":"3","documents":{}})"));
    l.server.on("GET", l.api("servers"), Reply::json(R"({"error":{"code":"NOPE"}})", 401));
    EXPECT_EQ(l.call_async("hosting_read", R"({"resource":"legal"})"), R"({"version":"3","documents":{}})");
    // Indexing [0] relies on the legal read having sent a request; the answer check above does not
    // prove that.
    EXPECT_FALSE(l.server.requests("GET", l.api("legal"))[0].header("Authorization"));
    EXPECT_EQ(l.call_async("hosting_read", R"({"resource":"servers"})"), "ERR HOSTING_LOGIN_REQUIRED");
    EXPECT_TRUE(l.server.requests("GET", l.api("servers")).empty());

    // A 401 with a code passes the code through and keeps the stored token.
    l.set_token("hs-1");
    // The 401 body {"error":{"code":"NOPE"}} becomes "ERR NOPE". The next line shows that a 401 on
    // a read does not clear the stored token.
    EXPECT_EQ(l.call_async("hosting_read", R"({"resource":"servers"})"), "ERR NOPE");
    EXPECT_EQ(l.token(), "hs-1");

    // After poison_for_test, taking the session lock fails, which surfaces as HOSTING_LOCK even
    // for legal, which needs no token. The following call uses this to show that resource
    // validation happens first.
    l.session->poison_for_test();
    EXPECT_EQ(l.call_async("hosting_read", R"({"resource":"legal"})"), "ERR HOSTING_LOCK");
    // Validation comes before the lock.
    EXPECT_EQ(l.call_async("hosting_read", R"({"resource":"x"})"), "ERR INVALID_RESOURCE");
}

// Each action maps to one method and path, with the id "s1" filling the path where one is needed.
// Path-like text inside input, such as "../../etc" or "../../etc/passwd", only travels in the
// body. "upgrade" passes with empty quoteId and requestId strings, so presence and type are
// checked there, not content.
TEST(HostingAction, ActionsMapToTheirMethodsAndPaths) {
    HostingLauncher l;
    echo_everything(l);
    // keepalive-stop becomes a DELETE on servers/s1/keepalive. This route's empty 204 reaches the
    // caller as {"ok":true}, which the table expects instead of an echo.
    l.server.on("DELETE", l.api("servers/s1/keepalive"), Reply::empty(204));
    l.set_token("hs-1");
    const struct {
        const char* action;
        const char* input;
        std::string answer;
    } cases[] = {
        {"quote", R"({"name":"My server","slug":"my-srv","planId":"p1","billingPeriod":"monthly"})",
         echoed("POST", "servers/quote")},
        {"subdomain", R"({"slug":"../../etc"})", echoed("POST", "subdomains/check")},
        {"power", R"({"action":"restart"})", echoed("POST", "servers/s1/power")},
        {"files", R"({"action":"read","path":"../../etc/passwd"})", echoed("POST", "servers/s1/files")},
        {"files", R"({"action":"delete","path":"world","confirmed":true,"factorCode":"123456"})",
         echoed("POST", "servers/s1/files")},
        {"console", R"({"command":"say hi"})", echoed("POST", "servers/s1/console")},
        {"update", R"({"name":"Renamed","description":""})", echoed("PATCH", "servers/s1")},
        {"domain", R"({"slug":"new","expectedRevision":"4","requestId":"r-1"})",
         echoed("PATCH", "servers/s1/identity")},
        {"delete", R"({"confirmed":true,"confirmName":"My server"})", echoed("DELETE", "servers/s1")},
        {"create", R"({"quoteId":"q1","requestId":"r1","confirmed":true})", echoed("POST", "servers/provision")},
        {"upgrade", R"({"quoteId":"","requestId":"","confirmed":true})", echoed("POST", "servers/s1/upgrade/confirm")},
        {"upgrade-quote", R"({"planId":"p2"})", echoed("POST", "servers/s1/upgrade/quote")},
        {"consent",
         R"({"version":"3","termsAccepted":true,"privacyAcknowledged":true,"refundPolicyAcknowledged":true})",
         echoed("POST", "legal/accept")},
        {"keepalive", "{}", echoed("POST", "servers/s1/keepalive")},
        {"keepalive-stop", "{}", R"({"ok":true})"},
    };
    for (const auto& c : cases) {
        // Clearing before each case lets the size check below prove that each action sends exactly
        // one request.
        l.server.clear_requests();
        // The doubled braces are fmt escapes for literal braces, and input is spliced in as raw
        // JSON. For example, "power" gives
        // {"action":"power","id":"s1","input":{"action":"restart"}}.
        const std::string args = fmt::format(R"({{"action":"{}","id":"s1","input":{}}})", c.action, c.input);
        EXPECT_EQ(l.call_async("hosting_action", args.c_str()), c.answer) << c.action;
        auto sent = l.server.requests();
        ASSERT_EQ(sent.size(), 1u) << c.action;
        // The input goes unchanged as the body, on every method.
        EXPECT_EQ(sent[0].body, mv::to_compact_json(mv::parse_json(c.input).value())) << c.action;
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer hs-1") << c.action;
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json") << c.action;
    }
    // None of the actions, delete included, clears the stored token.
    EXPECT_EQ(l.token(), "hs-1");
}

// Every row must fail locally with its code; one check after the loop proves nothing was sent. For
// power, id "../x" with empty input gives INVALID_POWER_ACTION but with a valid action gives
// INVALID_ID, so the input is checked before the id. Confirmations must be JSON true, not "true"
// or 1. Create and upgrade need string quoteId and requestId. Consent needs a string version and
// all three flags. Action names are case-sensitive.
TEST(HostingAction, ChecksGuardIrreversibleAndPaidActions) {
    HostingLauncher l;
    echo_everything(l);
    l.set_token("hs-1");
    const struct {
        const char* action;
        const char* id;
        const char* input;
        const char* code;
    } cases[] = {
        {"Quote", "\"s1\"", "{}", "INVALID_ACTION"},
        {"reboot", "\"s1\"", "{}", "INVALID_ACTION"},
        {"power", "\"s1\"", R"({"action":"kill"})", "INVALID_POWER_ACTION"},
        {"power", "\"../x\"", R"({})", "INVALID_POWER_ACTION"},
        {"power", "\"../x\"", R"({"action":"stop"})", "INVALID_ID"},
        {"power", "null", R"({"action":"stop"})", "INVALID_ID"},
        {"files", "\"s1\"", R"({"action":"chmod"})", "INVALID_FILE_ACTION"},
        {"files", "\"s1\"", R"({"action":"delete","path":"world"})", "DELETE_CONFIRMATION_REQUIRED"},
        {"files", "\"s1\"", R"({"action":"delete","path":"world","confirmed":"true"})", "DELETE_CONFIRMATION_REQUIRED"},
        {"files", "\"s 1\"", R"({"action":"list","path":"/"})", "INVALID_ID"},
        {"console", "\"s1\"", R"({"command":""})", "INVALID_COMMAND"},
        {"console", "\"s1\"", R"({"command":"say a\nop me"})", "INVALID_COMMAND"},
        {"console", "\"s1\"", R"({"command":"say a\r"})", "INVALID_COMMAND"},
        {"console", "\"s1\"", R"({"command":1})", "INVALID_COMMAND"},
        {"delete", "\"s1\"", R"({"confirmed":true,"confirmName":""})", "DELETE_CONFIRMATION_REQUIRED"},
        {"delete", "\"s1\"", R"({"confirmed":1,"confirmName":"My server"})", "DELETE_CONFIRMATION_REQUIRED"},
        {"delete", "\"s1\"", R"({"confirmName":"My server"})", "DELETE_CONFIRMATION_REQUIRED"},
        {"delete", "null", R"({"confirmed":true,"confirmName":"x"})", "INVALID_ID"},
        {"create", "null", R"({"quoteId":"q","requestId":"r","confirmed":false})", "PURCHASE_CONFIRMATION_REQUIRED"},
        {"create", "null", R"({"quoteId":"q","confirmed":true})", "PURCHASE_CONFIRMATION_REQUIRED"},
        {"create", "null", R"({"quoteId":7,"requestId":"r","confirmed":true})", "PURCHASE_CONFIRMATION_REQUIRED"},
        {"upgrade", "\"s1\"", R"({"requestId":"r","confirmed":true})", "PURCHASE_CONFIRMATION_REQUIRED"},
        {"upgrade", "null", R"({"quoteId":"q","requestId":"r","confirmed":true})", "INVALID_ID"},
        {"consent", "null", R"({"version":"3","termsAccepted":true,"privacyAcknowledged":true})",
         "EXPLICIT_CONSENT_REQUIRED"},
        {"consent", "null", R"({"termsAccepted":true,"privacyAcknowledged":true,"refundPolicyAcknowledged":true})",
         "EXPLICIT_CONSENT_REQUIRED"},
        {"consent", "null",
         R"({"version":3,"termsAccepted":true,"privacyAcknowledged":true,"refundPolicyAcknowledged":true})",
         "EXPLICIT_CONSENT_REQUIRED"},
        {"consent", "null", R"("all accepted")", "EXPLICIT_CONSENT_REQUIRED"},
        {"keepalive",
         "\""
         "s1/../../admin"
         "\"",
         "{}", "INVALID_ID"},
        {"update", "\"s1?x=1\"", R"({"name":"n"})", "INVALID_ID"},
    };
    for (const auto& c : cases) {
        // id is spliced without quotes so that a row can pass JSON null; the string rows carry
        // their own quotes.
        const std::string args = fmt::format(R"({{"action":"{}","id":{},"input":{}}})", c.action, c.id, c.input);
        EXPECT_EQ(l.call_async("hosting_action", args.c_str()), std::string("ERR ") + c.code) << args;
    }
    EXPECT_TRUE(l.server.requests().empty());

    // Leaving out input entirely fails in argument parsing with the parser's own message. A
    // malformed input, such as the "all accepted" string for consent, gets a hosting code instead.
    EXPECT_EQ(
        l.call_async("hosting_action", R"({"action":"quote","id":null})"),
        "ERR invalid args `input` for command `hosting_action`: command hosting_action missing required key input");
    // An id is optional where no path needs one.
    EXPECT_EQ(l.call_async("hosting_action", R"({"action":"quote","input":{}})"), echoed("POST", "servers/quote"));
}

// With no token set, both keepalive and logout answer HOSTING_LOGIN_REQUIRED and send nothing.
TEST(HostingAction, SessionRulesAndInputLimit) {
    HostingLauncher l;
    echo_everything(l);
    EXPECT_EQ(l.call_async("hosting_action", R"({"action":"keepalive","id":"s1","input":{}})"),
              "ERR HOSTING_LOGIN_REQUIRED");
    EXPECT_EQ(l.call_async("hosting_action", R"({"action":"logout","input":{}})"), "ERR HOSTING_LOGIN_REQUIRED");
    EXPECT_TRUE(l.server.requests().empty());

    l.set_token("hs-1");
    // Just over the limit as compact JSON: refused before the lock and the network.
    const std::string big = fmt::format(R"({{"action":"files","id":"s1","input":{{"action":"upload","base64":"{}"}}}})",
                                        std::string(23'000'000 - 30, 'A'));
    // The compact input is the 31-byte wrapper {"action":"upload","base64":""} plus 22,999,970
    // 'A's, which is 23,000,001 bytes: one over a 23,000,000 limit.
    EXPECT_EQ(l.call_async("hosting_action", big.c_str()), "ERR HOSTING_INPUT_LIMIT");
    EXPECT_TRUE(l.server.requests().empty());

    // Logout signs out locally even though the service fails, and sends the old token.
    l.server.on("DELETE", l.api("session"), Reply::text("down", 503));
    // The 503 with a plain-text body comes back as HOSTING_INVALID_RESPONSE, yet the next line
    // shows that the token was already cleared.
    EXPECT_EQ(l.call_async("hosting_action", R"({"action":"logout","input":{}})"), "ERR HOSTING_INVALID_RESPONSE");
    EXPECT_EQ(l.token(), std::nullopt);
    auto sent = l.server.requests("DELETE", l.api("session"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer hs-1");
    // Logout sends its input {} as the body, as other actions do. revoke_hosting_token, in the
    // session tests, sends no body.
    EXPECT_EQ(sent[0].body, "{}");
    // With the token gone, a later read is refused locally.
    EXPECT_EQ(l.call_async("hosting_read", R"({"resource":"servers"})"), "ERR HOSTING_LOGIN_REQUIRED");

    l.set_token("hs-2");
    // Once the lock is poisoned, keepalive fails at the lock, but an unknown action is still
    // refused as INVALID_ACTION, so the action name is checked before the lock.
    l.session->poison_for_test();
    EXPECT_EQ(l.call_async("hosting_action", R"({"action":"keepalive","id":"s1","input":{}})"), "ERR HOSTING_LOCK");
    EXPECT_EQ(l.call_async("hosting_action", R"({"action":"nope","input":{}})"), "ERR INVALID_ACTION");
}

TEST(HostingAction, TransportFailureIsRequestFailed) {
    HostingLauncher l;
    // Pointing web_base at closed_port() makes the connection fail. Both commands report this as
    // HOSTING_REQUEST_FAILED, which is distinct from the code for a server that answers badly.
    l.context->api.web_base = "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port());
    l.set_token("hs-1");
    EXPECT_EQ(l.call_async("hosting_action", R"({"action":"keepalive","id":"s1","input":{}})"),
              "ERR HOSTING_REQUEST_FAILED");
    EXPECT_EQ(l.call_async("hosting_read", R"({"resource":"me"})"), "ERR HOSTING_REQUEST_FAILED");
}
