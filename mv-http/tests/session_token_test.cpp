// A session token is taken out of a service's answer before the rest reaches the page.

#include <gtest/gtest.h>

#include "mv/common/json.hpp"
#include "mv/http/session_token.hpp"

using mv::Json;
using namespace mv::http;

// Each case checks that taking the token out moves the answer's last member into the freed slot:
// in the first, c lands where sessionToken stood, giving a, c, b. Only a top-level object is
// searched, so the token inside the array stays.
TEST(SessionToken, TakenOutWithTheLastMemberInItsPlace) {
    const struct {
        const char* answer;
        const char* rest;
        const char* token;
    } cases[] = {
        {R"({"a":1,"sessionToken":"t","b":2,"c":3})", R"({"a":1,"c":3,"b":2})", R"("t")"},
        {R"({"a":1,"sessionToken":"t"})", R"({"a":1})", R"("t")"},
        {R"({"sessionToken":5})", R"({})", "5"},
        {R"({"a":1})", R"({"a":1})", "none"},
        {R"([{"sessionToken":"t"}])", R"([{"sessionToken":"t"}])", "none"},
    };
    for (const auto& c : cases) {
        Json answer = mv::parse_json(c.answer).value();
        auto token = take_session_token(answer);
        EXPECT_EQ(mv::to_compact_json(answer), c.rest) << c.answer;
        // An absent token is compared as the text "none", which no compact JSON value can equal.
        EXPECT_EQ(token ? mv::to_compact_json(*token) : "none", c.token) << c.answer;
    }
}
