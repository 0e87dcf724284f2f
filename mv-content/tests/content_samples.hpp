#pragma once
// What the tests serve as the content server: a feed and the feed the reader makes of it, and a small
// picture with the data address it is handed over as. Shared by the content library's tests and the
// program's tests of the content commands.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mv/fakes/server.hpp"

namespace mv::content::testing::content_samples {

using fakes::FakeServer;
using namespace std::string_literals;

inline const std::string kPng = "\x89PNG\r\n\x1a\nabc"s;
constexpr std::string_view kPngData = "data:image/png;base64,iVBORw0KGgphYmM=";

constexpr std::string_view kEmptyFeed =
    R"({"version":0,"updated":"","panorama":null,"panoramas":[],"news":[],"partners":[]})";

// A feed with entries the reader drops or cuts: five news items (one with an image elsewhere), so three
// remain, and texts with blanks around them.
inline std::string server_feed(const FakeServer& s) {
    std::string news;
    for (int i = 0; i < 5; ++i)
        news += fmt::format(
            R"({}{{"id":"{}","title":" T{} ","description":"","image":"{}","link":"http://x.example/","extra":[1]}})",
            i ? "," : "", i, i, i == 1 ? "https://cdn.example/a.png" : s.url(fmt::format("/img/{}.png", i)));
    return fmt::format(R"({{"version":1,"updated":" today ","panoramas":["{}",7],"news":[{}],"partners":[]}})",
                       s.url("/pano.png"), news);
}

inline std::string sanitized_feed(const FakeServer& s) {
    std::string news;
    for (int i : {0, 2, 3})
        news += fmt::format(R"({}{{"id":"{}","title":"T{}","description":"","image":"{}","link":""}})", i ? "," : "", i,
                            i, s.url(fmt::format("/img/{}.png", i)));
    return fmt::format(
        R"({{"version":1,"updated":"today","panorama":null,"panoramas":["{}"],"news":[{}],"partners":[]}})",
        s.url("/pano.png"), news);
}

}  // namespace mv::content::testing::content_samples
