/*
 * Tests the launcher's server-list and ping commands through the test Launcher fixture, comparing
 * each answer's exact text. A save normalises its entries and answers the stored list, which both
 * servers_list and bootstrap's servers member read back. A save with an invalid entry leaves the
 * earlier list in place. Other cases cover a servers.json the launcher cannot read and whatever
 * already stands at the save's temporary name. Pings are answered asynchronously through the
 * webview delivery path rather than the fixture's direct call.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "mv/common/files.hpp"
#include "planted.hpp"

#include <chrono>
#include <thread>

using mv::Json;
using mv::launcher::testing::Launcher;
namespace fs = std::filesystem;

TEST(ServerCommands, SaveAnswersWhatListReadsBack) {
    Launcher l;
    EXPECT_EQ(l.call("servers_list"), "[]");
    // Both entry shapes are accepted: an object, and a two-element array of name then address. The
    // first entry's address is trimmed to "hub.example", and its blank name falls back to that
    // address.
    std::string saved =
        l.call("servers_save", R"({"entries":[{"name":"  ","address":" hub.example "},["Mini","[::1]:25566"]]})");
    EXPECT_EQ(saved, R"([{"name":"hub.example","address":"hub.example"},{"name":"Mini","address":"[::1]:25566"}])");
    EXPECT_EQ(l.call("servers_list"), saved);
    EXPECT_EQ(Json::parse(l.call("bootstrap"))["servers"].dump(), saved);

    // One bad entry refuses the whole save, including the valid "a" entry. The error quotes the
    // trimmed address, and the next list still answers the earlier save, so nothing was written.
    EXPECT_EQ(
        l.call("servers_save", R"({"entries":[{"name":"a","address":"a.example"},{"name":"b","address":" b c "}]})"),
        "ERR \u201Cb c\u201D is not a valid server address");
    EXPECT_EQ(l.call("servers_list"), saved);
}

TEST(ServerCommands, UnreadableListIsKeptAsideAndLogged) {
    Launcher l;
    // The file is valid JSON after a leading UTF-8 byte order mark, and the launcher still treats
    // it as unreadable: the list answers empty and the save goes through.
    ASSERT_TRUE(mv::write_file(l.data() / "servers.json", "\xEF\xBB\xBF{\"entries\":[]}"));
    EXPECT_EQ(l.call("servers_list"), "[]");
    EXPECT_EQ(l.call("servers_save", R"({"entries":[]})"), "[]");
    std::string log = mv::read_file(l.data() / "logs" / "launcher.log").value_or("");
    EXPECT_TRUE(log.starts_with("[2026-12-12 10:00:00] servers.json could not be read; kept it as servers-unreadable-"))
        << log;
    // A single log line across the list and the save means the unreadable file is set aside and
    // reported once, not at every read.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// servers.json.tmp is a fixed name in a folder others can write to: what stands there must not take the
// list somewhere else, nor hold the thread that dispatches every command.
// servers.json.tmp is the save's own name in a folder others can write to: whatever stands there is a
// leftover, replaced without being followed or waited on; only a folder there fails the save.
TEST(ServerCommands, SaveReplacesWhatStandsAtItsTemporaryName) {
    using mv::launcher::testing::Plant;
    // Each case pairs what is planted at the temporary name with the exact error expected, or
    // nullptr when the save must succeed.
    const struct {
        Plant plant;
        const char* error;  // none: the save goes through
    } cases[] = {
        {Plant::Link, nullptr},
        {Plant::Pipe, nullptr},
        {Plant::Folder, "ERR Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mv::launcher::testing::plant_name(c.plant));
        Launcher l;
        const fs::path tmp = l.data() / "servers.json.tmp";
        const fs::path outside = l.root / "outside.json";
        mv::launcher::testing::plant(c.plant, tmp, outside);
        const std::string answer = mv::launcher::testing::call_bounded(
            l, "servers_save", R"({"entries":[{"name":"Hub","address":"hub.example"}]})", tmp);
        // The link's target must keep its earlier content, so the save replaced the link rather
        // than writing through it.
        if (c.plant == Plant::Link) {
            EXPECT_EQ(mv::read_file(outside).value_or("?"), "outside");
        }
        // A folder at the temporary name fails the save and stays as planted, and servers.json is
        // never created, so the list stays empty.
        if (c.error) {
            EXPECT_EQ(answer, c.error);
            EXPECT_EQ(fs::symlink_status(tmp).type(), mv::launcher::testing::planted_type(c.plant));
            EXPECT_FALSE(fs::exists(fs::symlink_status(l.data() / "servers.json"))) << "servers.json replaced";
            EXPECT_EQ(l.call("servers_list"), "[]");
        } else {
            EXPECT_FALSE(answer.starts_with("ERR")) << answer;
            EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
            EXPECT_EQ(fs::symlink_status(l.data() / "servers.json").type(), fs::file_type::regular);
            EXPECT_EQ(l.call("servers_list"), R"([{"name":"Hub","address":"hub.example"}])");
        }
    }
}

namespace {
// Sends the command through deliver_command and polls the recorder every 5 ms, for up to 20
// seconds, until something arrives. Anything but exactly one answer becomes "<no single answer>",
// so a doubled reply also fails the comparison.
std::string call_async(Launcher& l, std::string name, const char* args) {
    mv::commands::testing::Recorder rec;
    mv::webview::deliver_command(mv::commands::dispatch_command,
                                 l.request(std::move(name), mv::parse_json(args).value(), rec));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rec.all().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto answers = rec.all();
    return answers.size() == 1 ? mv::commands::testing::seen(answers[0]) : "<no single answer>";
}
}  // namespace

// An address that cannot be parsed still gets a full ping result, which echoes the address
// untrimmed with "Invalid address" as its error. A missing address key is an ERR answer instead.
TEST(ServerCommands, PingAnswersAResultOnceTheAddressIsRead) {
    Launcher l;
    EXPECT_EQ(call_async(l, "server_ping", R"({"address":" a:1:2 "})"),
              R"({"address":" a:1:2 ","online":false,"motd":"","players":null,"max":null,"latency_ms":null,)"
              R"("version":"","icon":null,"error":"Invalid address"})");
    EXPECT_EQ(call_async(l, "server_ping", R"({})"),
              "ERR invalid args `address` for command `server_ping`: command server_ping missing required key address");

    // Nothing listens on this loopback port: the answer is a ping result whose error names the refusal.
    auto refused = Json::parse(call_async(l, "server_ping", R"({"address":"127.0.0.1:1"})"));
    // The refusal's wording is not compared, only that the server is offline and the error is a
    // string.
    EXPECT_EQ(refused["online"], false);
    EXPECT_TRUE(refused["error"].is_string());
}
