/*
 * Tests the launcher's command channel through the Launcher fixture, with every call passing
 * through deliver_command and dispatch_command. Names are matched exactly against the command
 * list, every listed name gets exactly one answer, commands with no result answer null, and a bare
 * application gets the framework's unmanaged-state text. The Arguments tests pin the text
 * CommandArgs gives for each bad payload: the key and command come first, then the reason. They
 * also check that a refused call writes neither launcher.json nor servers.json.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "mv/commands/args.hpp"
#include "mv/game/launch_req.hpp"

using namespace mv::launcher;
using mv::Json;
using mv::commands::CommandRequest;
using mv::commands::testing::Recorder;
using mv::launcher::testing::Launcher;

// The names differ from real ones by case, surrounding spaces, a trailing newline, or one letter
// missing or extra, or are empty, so matching is exact; each is answered "ERR Command <name> not
// found", and is_command_name agrees.
TEST(Dispatch, NamesThatMatchNothingAreAnsweredByTheChannel) {
    Launcher l;
    for (const char* name : {"nope", "Bootstrap", "BOOTSTRAP", "bootstrap ", " bootstrap", "bootstra", "bootstrapx",
                             "servers_lis", "servers_list\n", "", "server_pin", "launc", "skins_lis", "launcher"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(l.call(name), fmt::format("ERR Command {} not found", name));
        EXPECT_FALSE(mv::commands::is_command_name(name));
    }
    // None of these names reached ui_ready, so the flag that command sets stays false.
    EXPECT_FALSE(l.state->ui_ready.load());
}

// Any answer is accepted, error or not; the checks below only refuse "not found" and the "<n
// answers>" form, which starts with '<'.
TEST(Dispatch, EveryListedCommandIsAnsweredOnce) {
    Launcher l;
    // Each known name gets one answer of its own, never the channel's "not found".
    for (const char* name :
         {"bootstrap", "ui_ready", "logs_tail", "launcher_update_state", "profile_activate", "profile_upsert",
          "profile_delete", "servers_list", "servers_save", "install_start", "install_state", "launch"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(mv::commands::is_command_name(name));
        // The launch prepares the game's start off the thread that delivers it, and answers from there.
        std::string answer = std::string_view(name) == "launch" ? l.call_async(name) : l.call(name);
        EXPECT_EQ(answer.find("not found"), std::string::npos) << answer;
        EXPECT_NE(answer.front(), '<') << answer;
    }
}

// ui_ready answers null and sets state->ui_ready; a second call answers null too, so repeating it
// is harmless.
TEST(Dispatch, CommandsWithoutResultAnswerNull) {
    Launcher l;
    EXPECT_EQ(l.call("ui_ready"), "null");
    EXPECT_TRUE(l.state->ui_ready.load());
    EXPECT_EQ(l.call("ui_ready"), "null");
    EXPECT_TRUE(l.state->ui_ready.load());
}

// A bare AppHandle with nothing managed; the recorded body holds the text without the "ERR " that
// the other tests see through seen.
TEST(Dispatch, UnmanagedStateIsAnsweredWithTheFrameworkText) {
    Recorder rec;
    auto app = std::make_shared<mv::webview::AppHandle>();
    mv::webview::deliver_command(mv::commands::dispatch_command,
                                 CommandRequest{.name = "ui_ready", .responder = rec.responder(), .app = app});
    ASSERT_EQ(rec.all().size(), 1u);
    EXPECT_EQ(rec.all()[0].body,
              "state not managed for field `state` on command `ui_ready`. You must call `.manage()` before using "
              "this command");
}

// A fresh launcher per case, so the file checks see only the files this case's call could have
// written.
TEST(Arguments, ErrorTable) {
    struct Case {
        const char* command;
        mv::webview::InvokePayload payload;
        const char* answer;
    };
    // Wraps parsed text as a JSON payload; the RawPayload cases stand for a bytes payload.
    auto json = [](const char* text) { return mv::webview::InvokePayload(mv::parse_json(text).value()); };
    // A bytes payload is refused for any key, and an array or null at the top counts as missing
    // the key, like {}. u64 refuses negatives, floats even when whole (2.0), strings and null. A
    // struct takes an object, or an array with exactly its field count, 4 for Profile. The key
    // named is the first bad one: "previous" comes after a valid array profile.
    const Case cases[] = {
        {"logs_tail", mv::webview::RawPayload{"\x01\x02"},
         "ERR invalid args `lines` for command `logs_tail`: command logs_tail expected a value for key lines but the "
         "IPC call used a bytes payload"},
        {"logs_tail", json("{}"),
         "ERR invalid args `lines` for command `logs_tail`: command logs_tail missing required key lines"},
        {"logs_tail", json("[5]"),
         "ERR invalid args `lines` for command `logs_tail`: command logs_tail missing required key lines"},
        {"logs_tail", json("null"),
         "ERR invalid args `lines` for command `logs_tail`: command logs_tail missing required key lines"},
        {"logs_tail", json(R"({"lines":-1})"),
         "ERR invalid args `lines` for command `logs_tail`: invalid value: integer `-1`, expected u64"},
        {"logs_tail", json(R"({"lines":1.5})"),
         "ERR invalid args `lines` for command `logs_tail`: invalid type: floating point `1.5`, expected u64"},
        {"logs_tail", json(R"({"lines":2.0})"),
         "ERR invalid args `lines` for command `logs_tail`: invalid type: floating point `2.0`, expected u64"},
        {"logs_tail", json(R"({"lines":"5"})"),
         "ERR invalid args `lines` for command `logs_tail`: invalid type: string \"5\", expected u64"},
        {"logs_tail", json(R"({"lines":null})"),
         "ERR invalid args `lines` for command `logs_tail`: invalid type: null, expected u64"},
        {"profile_activate", json(R"({"name":5})"),
         "ERR invalid args `name` for command `profile_activate`: invalid type: integer `5`, expected a string"},
        {"profile_delete", mv::webview::RawPayload{""},
         "ERR invalid args `name` for command `profile_delete`: command profile_delete expected a value for key name "
         "but the IPC call used a bytes payload"},
        {"profile_upsert", json(R"({"profile":{"name":"a","server":"","username":"abc"}})"),
         "ERR invalid args `profile` for command `profile_upsert`: missing field `online`"},
        {"profile_upsert", json(R"({"profile":{"name":"a","server":"","username":"abc","online":"yes"}})"),
         "ERR invalid args `profile` for command `profile_upsert`: invalid type: string \"yes\", expected a boolean"},
        {"profile_upsert", json(R"({"profile":["a","","abc"]})"),
         "ERR invalid args `profile` for command `profile_upsert`: invalid length 3, expected struct Profile with 4 "
         "elements"},
        {"profile_upsert", json(R"({"profile":["a","","abc",false],"previous":7})"),
         "ERR invalid args `previous` for command `profile_upsert`: invalid type: integer `7`, expected a string"},
        {"servers_save", json("{}"),
         "ERR invalid args `entries` for command `servers_save`: command servers_save missing required key entries"},
        {"servers_save", json(R"({"entries":[{"name":"a"}]})"),
         "ERR invalid args `entries` for command `servers_save`: missing field `address`"},
        {"servers_save", json(R"({"entries":{"name":"a","address":"b"}})"),
         "ERR invalid args `entries` for command `servers_save`: invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Launcher l;
        EXPECT_EQ(l.call(c.command, c.payload), c.answer);
        // A refused call changes nothing on disk.
        EXPECT_FALSE(std::filesystem::exists(l.data() / "launcher.json"));
        EXPECT_FALSE(std::filesystem::exists(l.data() / "servers.json"));
    }
}

// opt_string and opt_bool give nullopt both for an explicit null and for an absent key, but a
// wrong type, such as 1 for a bool, is an error; boolean still requires its key.
TEST(Arguments, OptionalKindsAndAnyValue) {
    auto req = [](const char* text) { return mv::webview::InvokePayload(mv::parse_json(text).value()); };
    auto r = req(R"({"uuid":null,"animated":null,"on":true,"input":{"a":[1]}})");
    EXPECT_EQ(mv::commands::CommandArgs(r, "skin_get").opt_string("uuid").value(), std::nullopt);
    EXPECT_EQ(mv::commands::CommandArgs(r, "skin_get").opt_string("absent").value(), std::nullopt);
    EXPECT_EQ(mv::commands::CommandArgs(r, "cape_preview").opt_bool("animated").value(), std::nullopt);
    EXPECT_EQ(mv::commands::CommandArgs(r, "cape_preview").opt_bool("absent").value(), std::nullopt);
    EXPECT_EQ(mv::commands::CommandArgs(r, "cape_preview").opt_bool("on").value(), std::optional<bool>(true));
    EXPECT_EQ(mv::commands::CommandArgs(r, "x").boolean("on").value(), true);
    // value gives the raw JSON under the key, compared after dereferencing.
    EXPECT_EQ(*mv::commands::CommandArgs(r, "hosting_action").value("input").value(), Json::parse(R"({"a":[1]})"));
    // The top of u64's range is read without loss.
    EXPECT_EQ(mv::commands::CommandArgs(req(R"({"n":18446744073709551615})"), "x").u64("n").value(), UINT64_MAX);
    EXPECT_EQ(
        mv::commands::CommandArgs(req(R"({"animated":1})"), "cape_preview").opt_bool("animated").error().display(),
        "invalid args `animated` for command `cape_preview`: invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(mv::commands::CommandArgs(req("{}"), "skin_import_current").boolean("online").error().display(),
              "invalid args `online` for command `skin_import_current`: command skin_import_current missing required "
              "key online");
    // A bytes payload fails even for an optional read, unlike an absent key in a JSON payload.
    const mv::webview::InvokePayload bytes = mv::webview::RawPayload{"x"};
    EXPECT_EQ(mv::commands::CommandArgs(bytes, "skin_get").opt_string("uuid").error().display(),
              "invalid args `uuid` for command `skin_get`: command skin_get expected a value for key uuid but the IPC "
              "call used a bytes payload");
}

// The object form ignores unknown keys such as "extra" and takes absent optional fields as empty.
// The array form needs all four positions, with null where a field is empty. A plain string or a
// three-item array is refused.
TEST(Arguments, LaunchReqAsObjectAndAsArray) {
    struct Case {
        const char* args;
        std::optional<mv::game::LaunchReq> want;
        const char* error;
    };
    const Case cases[] = {
        {R"({"req":{"mode":"server","profile":null,"address":"mc.example","server_name":"Hub","extra":1}})",
         mv::game::LaunchReq{"server", std::nullopt, "mc.example", "Hub"}, ""},
        {R"({"req":{"mode":"menu"}})", mv::game::LaunchReq{"menu", std::nullopt, std::nullopt, std::nullopt}, ""},
        {R"({"req":["server","Main","mc.example",null]})",
         mv::game::LaunchReq{"server", "Main", "mc.example", std::nullopt}, ""},
        {R"({"req":{}})", std::nullopt, "invalid args `req` for command `launch`: missing field `mode`"},
        {R"({"req":{"mode":null}})", std::nullopt,
         "invalid args `req` for command `launch`: invalid type: null, expected a string"},
        {R"({"req":{"mode":"menu","profile":3}})", std::nullopt,
         "invalid args `req` for command `launch`: invalid type: integer `3`, expected a string"},
        {R"({"req":["server","Main","mc.example"]})", std::nullopt,
         "invalid args `req` for command `launch`: invalid length 3, expected struct LaunchReq with 4 elements"},
        {R"({"req":"menu"})", std::nullopt,
         "invalid args `req` for command `launch`: invalid type: string \"menu\", expected struct LaunchReq"},
        {R"({})", std::nullopt, "invalid args `req` for command `launch`: command launch missing required key req"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const mv::webview::InvokePayload r = mv::parse_json(c.args).value();
        // record hands the value under "req" to read_launch_req and puts the key and command in
        // front of its error.
        auto got = mv::commands::CommandArgs(r, "launch").record("req", mv::game::read_launch_req);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().display(), c.error);
        }
    }
}
