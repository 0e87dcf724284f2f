// The plain GET: which answers are bytes and which are errors, and their texts.

#include "mv/http/get.hpp"

#include <gtest/gtest.h>

#include <string>

#include "mv/fakes/server.hpp"

using namespace mv::http;
using mv::fakes::FakeServer;
using mv::fakes::Reply;

TEST(HttpGetBytes, StatusAndLimitTable) {
    FakeServer s;
    s.on("GET", "/img", Reply::bytes(std::string("\x89PNG\0\x01", 6)));
    s.on("GET", "/none", Reply::empty(204));
    s.on("GET", "/same", Reply::empty(304));
    s.on("GET", "/gone", Reply::text("not here", 404));
    auto agent = new_agent();

    EXPECT_EQ(get_bytes(*agent, s.url("/img"), 6).value(), std::string("\x89PNG\0\x01", 6));
    EXPECT_EQ(get_bytes(*agent, s.url("/none"), 10).value(), "");
    EXPECT_EQ(get_bytes(*agent, s.url("/same"), 10).error().display(), "HTTP 304");
    EXPECT_EQ(get_bytes(*agent, s.url("/gone"), 10).error().display(), "HTTP 404");
    auto over = get_bytes(*agent, s.url("/img"), 5);
    ASSERT_FALSE(over.has_value());
    EXPECT_FALSE(over.error().display().empty());

    // An agent that reports error statuses as errors gives the same plain text.
    Agent strict;
    EXPECT_EQ(get_bytes(strict, s.url("/gone"), 10).error().display(), "HTTP 404");
    auto refused = get_bytes(*agent, "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port()) + "/", 10);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().display().starts_with("Network error"));
}
