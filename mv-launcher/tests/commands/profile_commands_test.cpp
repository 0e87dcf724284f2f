#include <gtest/gtest.h>

#include "fixture.hpp"
#include "mv/common/files.hpp"

using namespace mv::launcher;
using mv::Json;
using mv::home::Profile;
using mv::launcher::testing::Launcher;

namespace {

struct Case {
    const char* what;
    std::vector<Profile> stored;
    std::optional<std::string> last;
    const char* command;
    Json args;
    std::string answer;
    std::vector<Profile> after;  // ignored when the call fails: then nothing may change
    std::optional<std::string> last_after;
};

Profile off(std::string name, std::string username = "Steve") {
    return {std::move(name), "", std::move(username), false};
}

Json upsert(Json profile, Json previous = nullptr) {
    Json args = {{"profile", std::move(profile)}};
    if (!previous.is_null()) args["previous"] = std::move(previous);
    return args;
}
Json prof(const char* name, const char* username = "Steve", bool online = false, const char* server = "") {
    return Json{{"name", name}, {"server", server}, {"username", username}, {"online", online}};
}

const std::string kNameMissing = "ERR Give the profile a name.";
const std::string kBadPlayer = "ERR The player name must be 3\u201316 characters: letters, digits or underscore.";
const std::string kBadServer = "ERR The server address is not valid (host or host:port).";
const std::string kTaken = "ERR A profile with this name already exists.";
const std::string kGone = "ERR This profile no longer exists.";

std::string list_json(const std::vector<Profile>& list) {
    Json arr = Json::array();
    for (const auto& p : list) arr.push_back(mv::home::profile_to_json(p));
    return arr.dump();
}

}  // namespace

TEST(ProfileCommands, Table) {
    const std::string forty(40, 'n');
    const std::string thirty_two(32, 'n');
    const std::vector<Case> cases = {
        {"first profile becomes active", {}, {}, "profile_upsert", upsert(prof("Main")), "", {off("Main")}, "Main"},
        {"new profile leaves last",
         {off("A")},
         "A",
         "profile_upsert",
         upsert(prof("B", "Alex")),
         "",
         {off("A"), off("B", "Alex")},
         "A"},
        {"array form",
         {},
         "X",
         "profile_upsert",
         upsert(Json::array({"B", "", "Alex", true})),
         "",
         {{"B", "", "Alex", true}},
         "X"},
        {"name cut to 32", {}, {}, "profile_upsert", upsert(prof(forty.c_str())), "", {off(thirty_two)}, thirty_two},
        {"name of blanks", {}, {}, "profile_upsert", upsert(prof(" \u3000 ")), kNameMissing, {}, {}},
        {"trimmed name checked for duplicates",
         {off("Main")},
         {},
         "profile_upsert",
         upsert(prof("  main ")),
         kTaken,
         {},
         {}},
        {"trimmed fields stored",
         {},
         {},
         "profile_upsert",
         upsert(prof("  Main  ", "  Steve ", false, " mc.example:25570 ")),
         "",
         {{"Main", "mc.example:25570", "Steve", false}},
         "Main"},
        {"2-letter offline name", {}, {}, "profile_upsert", upsert(prof("M", "ab")), kBadPlayer, {}, {}},
        {"2-letter online name",
         {},
         {},
         "profile_upsert",
         upsert(prof("M", "ab", true)),
         "",
         {{"M", "", "ab", true}},
         "M"},
        {"17 letters", {}, {}, "profile_upsert", upsert(prof("M", "abcdefghijklmnopq", true)), kBadPlayer, {}, {}},
        {"hyphen", {}, {}, "profile_upsert", upsert(prof("M", "ab-cd", true)), kBadPlayer, {}, {}},
        {"inner space", {}, {}, "profile_upsert", upsert(prof("M", "ab cd", true)), kBadPlayer, {}, {}},
        {"non-ASCII letter", {}, {}, "profile_upsert", upsert(prof("M", "żabka", true)), kBadPlayer, {}, {}},
        {"server with a path",
         {},
         {},
         "profile_upsert",
         upsert(prof("M", "Steve", false, "mc.example/x")),
         kBadServer,
         {},
         {}},
        {"port 0", {}, {}, "profile_upsert", upsert(prof("M", "Steve", false, "mc.example:0")), kBadServer, {}, {}},
        {"port 65536",
         {},
         {},
         "profile_upsert",
         upsert(prof("M", "Steve", false, "mc.example:65536")),
         kBadServer,
         {},
         {}},
        {"edit under own name beside a case twin",
         {off("Alex"), off("alex")},
         "alex",
         "profile_upsert",
         upsert(prof("alex", "Notch"), "alex"),
         "",
         {off("Alex"), off("alex", "Notch")},
         "alex"},
        {"rename active",
         {off("A"), off("B")},
         "A",
         "profile_upsert",
         upsert(prof("C"), "A"),
         "",
         {off("C"), off("B")},
         "C"},
        {"rename other",
         {off("A"), off("B")},
         "A",
         "profile_upsert",
         upsert(prof("C"), "B"),
         "",
         {off("A"), off("C")},
         "A"},
        {"rename changing only case",
         {off("Alex")},
         {},
         "profile_upsert",
         upsert(prof("ALEX"), "Alex"),
         kTaken,
         {},
         {}},
        {"rename onto another", {off("A"), off("B")}, {}, "profile_upsert", upsert(prof("b"), "A"), kTaken, {}, {}},
        {"previous matched exactly",
         {off("A")},
         "A",
         "profile_upsert",
         upsert(prof("Z"), "a"),
         "",
         {off("A"), off("Z")},
         "A"},
        {"unknown previous with a taken name",
         {off("Main")},
         "Main",
         "profile_upsert",
         upsert(prof("MAIN"), "Gone"),
         kTaken,
         {},
         {}},
        {"unknown previous, no last",
         {off("A")},
         {},
         "profile_upsert",
         upsert(prof("B"), "Gone"),
         "",
         {off("A"), off("B")},
         "B"},
        {"empty previous is a new profile", {off("A")}, "A", "profile_upsert", upsert(prof("a"), ""), kTaken, {}, {}},
        {"null previous is a new profile",
         {off("A")},
         "A",
         "profile_upsert",
         Json{{"profile", prof("B")}, {"previous", nullptr}},
         "",
         {off("A"), off("B")},
         "A"},
        {"delete a name stored twice",
         {off("A"), off("B"), off("A", "Alex")},
         "A",
         "profile_delete",
         Json{{"name", "A"}},
         "",
         {off("B")},
         {}},
        {"delete other keeps last",
         {off("A"), off("B")},
         "A",
         "profile_delete",
         Json{{"name", "B"}},
         "",
         {off("A")},
         "A"},
        {"delete unknown", {off("A")}, "A", "profile_delete", Json{{"name", "a"}}, kGone, {}, {}},
        {"delete untrimmed", {off("A")}, "A", "profile_delete", Json{{"name", " A"}}, kGone, {}, {}},
        {"activate",
         {off("A"), off("B")},
         "A",
         "profile_activate",
         Json{{"name", "B"}},
         "null",
         {off("A"), off("B")},
         "B"},
        {"activate in other case", {off("A")}, {}, "profile_activate", Json{{"name", "a"}}, kGone, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mv::home::Config config;
        config.profiles = c.stored;
        config.last = c.last;
        Launcher l(config);
        std::string answer = l.call(c.command, mv::webview::InvokePayload(c.args));
        bool ok = !answer.starts_with("ERR ");
        std::string want = c.answer.empty() ? list_json(c.after) : c.answer;
        EXPECT_EQ(answer, want);
        auto now = mv::state::snapshot_config(*l.state);
        if (ok) {
            EXPECT_EQ(now.profiles, c.after);
            EXPECT_EQ(now.last, c.last_after);
            EXPECT_EQ(mv::read_file(l.data() / "launcher.json").value_or(""), mv::home::config_file_text(now));
        } else {
            EXPECT_EQ(now.profiles, c.stored);
            EXPECT_EQ(now.last, c.last);
            EXPECT_FALSE(std::filesystem::exists(l.data() / "launcher.json"));
        }
    }
}
