#include <gtest/gtest.h>

#include "fixture.hpp"
#include "mv/common/files.hpp"

using mv::Json;
using mv::launcher::testing::Launcher;

TEST(ServerCommands, SaveAnswersWhatListReadsBack) {
    Launcher l;
    EXPECT_EQ(l.call("servers_list"), "[]");
    std::string saved =
        l.call("servers_save", R"({"entries":[{"name":"  ","address":" hub.example "},["Mini","[::1]:25566"]]})");
    EXPECT_EQ(saved, R"([{"name":"hub.example","address":"hub.example"},{"name":"Mini","address":"[::1]:25566"}])");
    EXPECT_EQ(l.call("servers_list"), saved);
    EXPECT_EQ(Json::parse(l.call("bootstrap"))["servers"].dump(), saved);

    EXPECT_EQ(l.call("servers_save",
                     R"({"entries":[{"name":"a","address":"a.example"},{"name":"b","address":" b c "}]})"),
              "ERR \u201Cb c\u201D is not a valid server address");
    EXPECT_EQ(l.call("servers_list"), saved);
}

TEST(ServerCommands, UnreadableListIsKeptAsideAndLogged) {
    Launcher l;
    ASSERT_TRUE(mv::write_file(l.data() / "servers.json", "\xEF\xBB\xBF{\"entries\":[]}"));
    EXPECT_EQ(l.call("servers_list"), "[]");
    EXPECT_EQ(l.call("servers_save", R"({"entries":[]})"), "[]");
    std::string log = mv::read_file(l.data() / "logs" / "launcher.log").value_or("");
    EXPECT_TRUE(log.starts_with("[2026-12-12 10:00:00] servers.json could not be read; kept it as servers-unreadable-"))
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}
