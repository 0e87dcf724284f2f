// The nine skin commands through the dispatcher: argument reading, answers and failure sentences.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../commands/fixture.hpp"
#include "../commands/planted.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/fakes/auth_services.hpp"
#include "mv/fakes/server.hpp"
#include "mv/commands/async_command.hpp"
#include "mv/game/profiles.hpp"
#include "skin_fixture.hpp"

using namespace mv::launcher;
using namespace mv::skins;
using mv::commands::testing::Recorder;
using mv::commands::testing::seen;
using mv::fakes::FakeServer;
using mv::fakes::Reply;
using mv::launcher::testing::Launcher;
using mv::skins::testing::data_url_of;
using mv::skins::testing::id_of;
using mv::skins::testing::skin_png;
using mv::skins::testing::slim_skin_png;

namespace {

// The player UUID every fake answers with, undashed.
constexpr const char* kUuid = "069a79f444e94726a5befca90e38aaf5";

// Sends one call and waits for its one answer, which an asynchronous command gives from another thread.
std::string call(Launcher& l, std::string name, const std::string& args) {
    Recorder rec;
    // The Recorder collects every answer sent back, whether the command answers in place or from a
    // worker thread.
    mv::webview::deliver_command(mv::commands::dispatch_command,
                                 l.request(std::move(name), mv::parse_json(args).value(), rec));
    // Waits up to 20 s for the first answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rec.all().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The extra 5 ms lets a second, unwanted answer arrive so the count below catches it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto answers = rec.all();
    // Anything but exactly one answer returns "<n answers>", so a failing assertion shows the
    // count.
    if (answers.size() != 1) return "<" + std::to_string(answers.size()) + " answers>";
    return seen(answers[0]);
}

// The three Mojang services on one loopback fake, and the launcher started pointed at it.
struct MojangFake {
    FakeServer server;
    // The texture bytes served; tests compare data URLs against this PNG.
    std::string png = skin_png(21);
    explicit MojangFake(Launcher& l) {
        // The three bases must be set before apply_env so the launcher's contexts point at this
        // fake.
        for (const char* name : {"MARVOLT_MOJANG_API_BASE", "MARVOLT_MC_SESSION_BASE", "MARVOLT_TEXTURES_BASE"})
            l.env[name] = server.base();
        l.apply_env();
        // The session profile carries this JSON base64-encoded in its textures property; model
        // slim makes skin_get report slim true.
        const std::string textures =
            R"({"textures":{"SKIN":{"url":")" + server.url("/texture/t") + R"(","metadata":{"model":"slim"}}}})";
        server.on("GET", "/users/profiles/minecraft/Notch",
                  Reply::json(R"({"id":")" + std::string(kUuid) + R"(","name":"Notch"})"));
        server.on(
            "GET", std::string("/session/minecraft/profile/") + kUuid,
            Reply::json(R"({"properties":[{"name":"textures","value":")" + mv::base64_encode(textures) + "\"}]}"));
        server.on("GET", "/texture/t", Reply::bytes(png));
    }
    // Counts only name lookups, not session profile or texture fetches.
    std::size_t lookups() const { return server.requests("GET", "/users/profiles/minecraft/Notch").size(); }
};

// The files kept aside in the skins folder, by name.
std::vector<std::string> kept_aside(const fs::path& data) {
    // Files named library.unreadable-* are copies of a library file that could not be fully read;
    // sorting by name makes the order stable for indexing.
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(data / "skins"))
        if (f.path().filename().string().starts_with("library.unreadable-")) names.push_back(f.path().filename());
    std::ranges::sort(names);
    return names;
}

// E.g. args_error("id", "skin_favorite", "x") gives "ERR invalid args `id` for command
// `skin_favorite`: x".
std::string args_error(std::string_view key, std::string_view command, std::string_view why) {
    return fmt::format("ERR invalid args `{}` for command `{}`: {}", key, command, why);
}

// The reason repeats command and key, as in "command skin_get missing required key name".
std::string missing(std::string_view key, std::string_view command) {
    return args_error(key, command, fmt::format("command {} missing required key {}", command, key));
}

}  // namespace

TEST(SkinCommands, SynchronousCommands) {
    Launcher l;
    EXPECT_EQ(l.call("skins_list"), "[]");
    EXPECT_EQ(l.call("skin_delete"), "ERR " + missing("id", "skin_delete").substr(4));
    EXPECT_EQ(l.call("skin_favorite", R"({"id":null})"),
              args_error("id", "skin_favorite", "invalid type: null, expected a string"));
    // An empty id and an unknown id both get the same sentence, not an argument error.
    EXPECT_EQ(l.call("skin_delete", R"({"id":""})"), "ERR This skin no longer exists.");
    EXPECT_EQ(l.call("skin_favorite", R"({"id":"0000000000000000"})"), "ERR This skin no longer exists.");

    const std::string png = skin_png(1);
    // add_skin_file writes to the library directly, without a command; value() requires it to
    // succeed.
    const std::string id = add_skin_file(l.data(), "Mine", "file", png, std::nullopt, false, "").value();
    const std::string favourite = call(l, "skin_favorite", fmt::format(R"({{"id":"{}"}})", id));
    // The added time varies, so only the card's start and end are compared.
    EXPECT_TRUE(favourite.starts_with(
        fmt::format(R"([{{"id":"{}","name":"Mine","source":"file","slim":false,"favorite":true,"added":)", id)))
        << favourite;
    EXPECT_TRUE(
        favourite.ends_with(fmt::format(R"(,"owner":"","data_url":"{}","equipped":false}}])", data_url_of(png))));
    EXPECT_EQ(l.call("skins_list"), favourite);
    // Deleting the only skin answers the now empty card list.
    EXPECT_EQ(call(l, "skin_delete", fmt::format(R"({{"id":"{}"}})", id)), "[]");
}

TEST(SkinCommands, SkinGet) {
    Launcher l;
    MojangFake m(l);
    const std::string answer = call(l, "skin_get", R"({"name":"Notch","uuid":null})");
    EXPECT_EQ(answer,
              fmt::format(R"({{"name":"Notch","uuid":"{}","slim":true,"data_url":"{}"}})", kUuid, data_url_of(m.png)));
    // The first skin_get makes one name lookup.
    EXPECT_EQ(m.lookups(), 1u);
    EXPECT_EQ(call(l, "skin_get", R"({"name":"Notch"})"), answer);  // the cache answers this time
    // The name lookup is still made again on the cached call.
    EXPECT_EQ(m.lookups(), 2u);
    EXPECT_EQ(call(l, "skin_get", R"({"name":"Notch","uuid":5})"),
              args_error("uuid", "skin_get", "invalid type: integer `5`, expected a string"));
    // A missing name and the name with a space are refused without any lookup, so the count stays
    // at 2.
    EXPECT_EQ(call(l, "skin_get", R"({"uuid":"x"})"), missing("name", "skin_get"));
    EXPECT_EQ(call(l, "skin_get", R"({"name":"no one"})"), "ERR This name cannot have a Mojang skin.");
    EXPECT_EQ(m.lookups(), 2u);
}

TEST(SkinCommands, AddingCommands) {
    Launcher l;
    MojangFake m(l);
    EXPECT_EQ(call(l, "skin_add_file", "{}"), missing("fileName", "skin_add_file"));
    // A data URL of another image type is refused as not PNG.
    EXPECT_EQ(call(l, "skin_add_file", R"({"fileName":"a.png","dataUrl":"data:image/jpeg;base64,AAAA"})"),
              "ERR This is not a PNG image.");
    const std::string added =
        call(l, "skin_add_file",
             fmt::format(R"({{"fileName":"C:\\x\\Cool.png","dataUrl":"{}"}})", data_url_of(skin_png(2))));
    // The card name comes from the file name with the Windows folder and .png removed:
    // C:\x\Cool.png becomes Cool.
    EXPECT_TRUE(added.starts_with(R"([{"id":")") && added.find(R"("name":"Cool")") != std::string::npos) << added;

    EXPECT_EQ(call(l, "skin_add_url", R"({"url":"http://example.com/a.png"})"),
              "ERR Enter a link that starts with https://");
    EXPECT_EQ(call(l, "skin_add_url", R"({"link":"x"})"), missing("url", "skin_add_url"));

    // The name is trimmed, and slim comes from the fake's textures metadata.
    const std::string by_name = call(l, "skin_add_name", R"({"name":" Notch "})");
    EXPECT_NE(by_name.find(R"("name":"Notch","source":"name","slim":true)"), std::string::npos) << by_name;
    // Two entries: the file skin and the name skin; the refused URLs added none.
    EXPECT_EQ(load_skin_library(l.data()).entries.size(), 2u);
}

TEST(SkinCommands, ImportArguments) {
    Launcher l;
    MojangFake m(l);
    EXPECT_EQ(call(l, "skin_import_current", R"({"uuid":null})"), missing("name", "skin_import_current"));
    EXPECT_EQ(call(l, "skin_import_current", R"({"name":"Notch"})"), missing("online", "skin_import_current"));
    EXPECT_EQ(call(l, "skin_import_current", R"({"name":"Notch","online":null})"),
              args_error("online", "skin_import_current", "invalid type: null, expected a boolean"));
    EXPECT_EQ(call(l, "skin_import_current", R"({"name":"Notch","online":"yes"})"),
              args_error("online", "skin_import_current", "invalid type: string \"yes\", expected a boolean"));
    // Argument errors come before any lookup.
    EXPECT_EQ(m.lookups(), 0u);
    const std::string cards = call(l, "skin_import_current", R"({"name":"Notch","uuid":null,"online":false})");
    // Even offline, the import yields an account card, with the owner in lower case.
    EXPECT_NE(cards.find(R"("source":"account","slim":true,"favorite":false)"), std::string::npos) << cards;
    EXPECT_NE(cards.find(R"("owner":"notch")"), std::string::npos) << cards;
}

TEST(SkinCommands, EquipFollowsTheActiveProfile) {
    const mv::home::Profile offline{.name = "Off", .server = "", .username = "a", .online = false};
    const mv::home::Profile online{.name = "On", .server = "", .username = "b", .online = true};
    auto config = [](std::vector<mv::home::Profile> profiles, std::optional<std::string> last) {
        mv::home::Config c;
        c.profiles = std::move(profiles);
        c.last = std::move(last);
        return c;
    };
    // A last that names no profile gives false; the name match is case-sensitive; a single profile
    // counts whatever last says; no profiles give false.
    EXPECT_FALSE(mv::game::active_profile_online(config({offline, online}, "Nobody")));
    EXPECT_TRUE(mv::game::active_profile_online(config({offline, online}, "On")));
    EXPECT_FALSE(mv::game::active_profile_online(config({offline, online}, "on")));
    EXPECT_TRUE(mv::game::active_profile_online(config({online}, std::nullopt)));
    EXPECT_TRUE(mv::game::active_profile_online(config({online}, "Gone")));
    EXPECT_FALSE(mv::game::active_profile_online(config({}, std::nullopt)));

    Launcher single(config({online}, std::nullopt));
    const std::string id = add_skin_file(single.data(), "n", "file", skin_png(3), std::nullopt, false, "").value();
    // With the only profile online but no stored account, equipping asks for a sign-in.
    EXPECT_EQ(call(single, "skin_equip", fmt::format(R"({{"id":"{}"}})", id)),
              "ERR Sign in with Microsoft to change your skin.");

    Launcher two(config({offline, online}, "Nobody"));
    const std::string id2 = add_skin_file(two.data(), "n", "file", skin_png(3), std::nullopt, false, "").value();
    // With no active online profile, equipping succeeds and marks the card equipped.
    const std::string cards = call(two, "skin_equip", fmt::format(R"({{"id":"{}"}})", id2));
    EXPECT_TRUE(cards.ends_with(R"("equipped":true}])")) << cards;
    EXPECT_EQ(call(two, "skin_equip", "{}"), missing("id", "skin_equip"));
}

// A hand-edited library with one broken entry among good ones: the good ones stay in use, and the first
// save keeps the file as it was aside instead of replacing what the player had.
TEST(SkinCommands, UnreadableLibraryEntriesSurviveASave) {
    Launcher l;
    const std::string a = skin_png(31), b = skin_png(32), c = skin_png(33);
    // A template with doubled braces, filled later through fmt::runtime.
    const std::string entry = R"({{"id":"{}","name":"{}","source":"file","slim":false,"added":{}}})";
    // Without slim this entry cannot be read, while A and C can.
    const std::string broken = R"({"id":")" + id_of(b) + R"(","name":"B","source":"file","added":2})";  // no slim
    const std::string text =
        fmt::format(R"({{"entries":[{},{},{}],"equipped":"{}"}})", fmt::format(fmt::runtime(entry), id_of(a), "A", 1),
                    broken, fmt::format(fmt::runtime(entry), id_of(c), "C", 3), id_of(a));
    mv::create_dirs(l.data() / "skins").value();
    // Each PNG is stored under its id as file name.
    for (const auto& png : {a, b, c}) mv::write_file(l.data() / "skins" / (id_of(png) + ".png"), png).value();
    mv::write_file(l.data() / "skins" / "library.json", text).value();

    // Card ids in answer order; an answer that does not parse gives none.
    auto ids = [](const std::string& cards) {
        std::vector<std::string> out;
        const mv::Json parsed = mv::parse_json(cards).value_or(mv::Json::array());
        for (const auto& card : parsed) out.push_back(card["id"].get<std::string>());
        return out;
    };
    const std::string listed = l.call("skins_list");
    // C (added 3) is listed before A (added 1), and B is left out; after A becomes favourite it
    // comes first.
    EXPECT_EQ(ids(listed), (std::vector<std::string>{id_of(c), id_of(a)})) << listed;
    EXPECT_NE(listed.find(R"("equipped":true)"), std::string::npos);

    // A change saves the library: the good entries are written back, the old file is kept aside whole.
    const std::string favourite = l.call("skin_favorite", fmt::format(R"({{"id":"{}"}})", id_of(a)).c_str());
    EXPECT_EQ(ids(favourite), (std::vector<std::string>{id_of(a), id_of(c)})) << favourite;
    // The save keeps the two good entries and A equipped.
    auto saved = load_skin_library(l.data());
    ASSERT_EQ(saved.entries.size(), 2u);
    EXPECT_EQ(saved.equipped, id_of(a));
    auto aside = kept_aside(l.data());
    ASSERT_EQ(aside.size(), 1u);
    // The copy kept aside is the original text exactly, and the log names it.
    EXPECT_EQ(mv::read_file(l.data() / "skins" / aside[0]).value(), text);
    const std::string log = mv::read_file(l.data() / "logs" / "launcher.log").value_or("");
    EXPECT_NE(log.find("skins/library.json had 1 unreadable value, left out of the library; kept it as " + aside[0]),
              std::string::npos)
        << log;
    // The file now reads in full: later saves keep nothing more aside.
    l.call("skin_favorite", fmt::format(R"({{"id":"{}"}})", id_of(a)).c_str());
    // The file now reads in full, so this save keeps nothing more aside.
    EXPECT_EQ(kept_aside(l.data()).size(), 1u);

    // A file that is no library at all, then the import that runs at every start saves.
    MojangFake m(l);
    // A truncated file that cannot be read at all.
    mv::write_file(l.data() / "skins" / "library.json", "{\"entries\":[").value();
    const std::string imported = call(l, "skin_import_current", R"({"name":"Notch","uuid":null,"online":false})");
    // The import replaces the library with Notch's skin alone and keeps the truncated text aside
    // as a second copy.
    EXPECT_EQ(ids(imported), std::vector<std::string>{id_of(m.png)}) << imported;
    aside = kept_aside(l.data());
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_EQ(mv::read_file(l.data() / "skins" / aside[1]).value(), "{\"entries\":[");
}

// A folder in place of library.json: every save fails. The player is told why, by the import that runs at
// every start too (never an empty card list as if it had gone through), the log says so, and no temporary file
// piles up.
TEST(SkinCommands, ALibraryPathThatIsAFolderFailsEverySaveAloud) {
    Launcher l;
    MojangFake m(l);
    const fs::path library = l.data() / "skins" / "library.json";
    fs::create_directories(library);
    const std::string refused =
        "ERR Could not save the skin library: " + library.string() + ": Is a directory (os error 21)";
    EXPECT_EQ(
        call(l, "skin_add_file", fmt::format(R"({{"fileName":"a.png","dataUrl":"{}"}})", data_url_of(skin_png(41)))),
        refused);
    EXPECT_EQ(call(l, "skin_add_name", R"({"name":"Notch"})"), refused);
    EXPECT_EQ(call(l, "skin_import_current", R"({"name":"Notch","uuid":null,"online":false})"), refused);

    EXPECT_FALSE(fs::exists(l.data() / "skins" / "library.json.tmp"));
    EXPECT_TRUE(fs::is_directory(library)) << "the folder is the player's, left as it is";
    const std::string log = mv::read_file(l.data() / "logs" / "launcher.log").value_or("");
    std::size_t logged = 0;
    // Counts the message without "ERR " in the log; each of the three refused saves logs it once.
    for (auto at = log.find(refused.substr(4)); at != std::string::npos; at = log.find(refused.substr(4), at + 1))
        ++logged;
    EXPECT_EQ(logged, 3u) << log;
}

// library.json.tmp is the save's own name in a folder others can write to: whatever stands there is a
// leftover, replaced without being followed or waited on; only a folder there fails the save.
TEST(SkinCommands, ASaveReplacesWhatStandsAtItsTemporaryName) {
    using mv::launcher::testing::Plant;
    const struct {
        Plant plant;
        const char* error;  // none: the save goes through
    } cases[] = {
        {Plant::Link, nullptr},
        {Plant::Pipe, nullptr},
        {Plant::Folder, "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mv::launcher::testing::plant_name(c.plant));
        Launcher l;
        const fs::path tmp = l.data() / "skins" / "library.json.tmp";
        const fs::path library = l.data() / "skins" / "library.json";
        const fs::path outside = l.root / "outside.json";
        fs::create_directories(tmp.parent_path());
        // Puts a symlink to outside, a named pipe or a folder at the temporary name.
        mv::launcher::testing::plant(c.plant, tmp, outside);
        const std::string answer = mv::launcher::testing::call_bounded(
            l, "skin_add_file", fmt::format(R"({{"fileName":"a.png","dataUrl":"{}"}})", data_url_of(skin_png(41))),
            tmp);
        if (c.plant == Plant::Link) {
            // outside still holds its text, so the save did not write through the link.
            EXPECT_EQ(mv::read_file(outside).value_or("?"), "outside");
        }
        if (c.error) {
            // Only the folder fails: it stays in place, library.json is never created and the list
            // stays empty.
            EXPECT_EQ(answer, "ERR Could not save the skin library: " + tmp.string() + ": " + c.error);
            EXPECT_EQ(fs::symlink_status(tmp).type(), mv::launcher::testing::planted_type(c.plant));
            EXPECT_FALSE(fs::exists(fs::symlink_status(library))) << "library.json replaced";
            EXPECT_EQ(l.call("skins_list"), "[]");
        } else {
            // Otherwise the save succeeds, the temporary name is gone, and library.json is a
            // regular file rather than a link.
            EXPECT_FALSE(answer.starts_with("ERR")) << answer;
            EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
            EXPECT_EQ(fs::symlink_status(library).type(), fs::file_type::regular);
            EXPECT_NE(l.call("skins_list"), "[]");
        }
    }
}

// Wearing a skin uploads it; the face the account chip shows, and the import of the next start, must
// see the new skin at once, though Mojang's session server still answers the old one for a while.
TEST(SkinCommands, EquipReplacesTheAccountsCachedSkin) {
    constexpr const char* kClientId = "16851121210d3779";
    mv::home::Config config;
    config.profiles = {mv::home::Profile{.name = "On", .server = "", .username = "Steve", .online = true}};
    config.last = "On";
    Launcher l(config);

    using namespace mv::fakes;
    FakeMicrosoftSignIn microsoft{MicrosoftKind::Live, kClientId};
    FakeXboxUser user;
    FakeXsts xsts;
    FakeMinecraftServices mc;
    FakeServer mojang;
    // The sign-in chain: refresh-1 gives ms-access, then Xbox user and XSTS tokens, then mc-access
    // and Steve's profile.
    microsoft.refresh("refresh-1", {FakeMicrosoftSignIn::token("ms-access", "refresh-2")});
    user.authenticate("ms-access", {FakeXboxUser::token("xbl-user-token", "uhs-1")});
    xsts.authorize("xbl-user-token", {FakeXsts::token("xsts-token", "uhs-1")});
    mc.login_with_xbox("uhs-1", "xsts-token", {FakeMinecraftServices::login("mc-access")});
    mc.profile("mc-access", {FakeMinecraftServices::profile_answer(kUuid, "Steve")});
    // The skin upload answers with the profile, as Minecraft services does.
    mc.server().on("POST", "/minecraft/profile/skins", FakeMinecraftServices::profile_answer(kUuid, "Steve"));
    const std::string old_png = skin_png(41);
    // The session server keeps serving the old texture for the whole test.
    const std::string textures = R"({"textures":{"SKIN":{"url":")" + mojang.url("/texture/old") + R"("}}})";
    mojang.on("GET", std::string("/session/minecraft/profile/") + kUuid,
              Reply::json(R"({"properties":[{"name":"textures","value":")" + mv::base64_encode(textures) + "\"}]}"));
    mojang.on("GET", "/texture/old", Reply::bytes(old_png));
    l.env["MARVOLT_MS_LIVE_BASE"] = microsoft.base();
    l.env["MARVOLT_XBL_USER_BASE"] = user.base();
    l.env["MARVOLT_XBL_XSTS_BASE"] = xsts.base();
    l.env["MARVOLT_MC_SERVICES_BASE"] = mc.base();
    for (const char* name : {"MARVOLT_MOJANG_API_BASE", "MARVOLT_MC_SESSION_BASE", "MARVOLT_TEXTURES_BASE"})
        l.env[name] = mojang.base();
    l.apply_env();
    ASSERT_TRUE(mv::auth::save_auth_file(mv::auth::auth_file_path(l.data()), {kClientId, "refresh-1", "Steve", kUuid},
                                         *l.protector));

    // The chip's lookup: the worn skin, now in the cache.
    const std::string get = fmt::format(R"({{"name":"Steve","uuid":"{}"}})", kUuid);
    // This lookup puts the old skin into the cache.
    EXPECT_NE(call(l, "skin_get", get).find(data_url_of(old_png)), std::string::npos);

    const std::string fresh = slim_skin_png(42);
    const std::string id = add_skin_file(l.data(), "New", "file", fresh, std::nullopt, false, "").value();
    const std::string cards = call(l, "skin_equip", fmt::format(R"({{"id":"{}"}})", id));
    ASSERT_TRUE(cards.starts_with("[")) << cards;
    // Equipping uploads the skin exactly once.
    ASSERT_EQ(mc.server().requests("POST", "/minecraft/profile/skins").size(), 1u);

    const std::string seen_after = call(l, "skin_get", get);
    // skin_get now gives the new slim skin though the session server still has the old one, so
    // equipping replaced the cached entry.
    EXPECT_EQ(seen_after,
              fmt::format(R"({{"name":"Steve","uuid":"{}","slim":true,"data_url":"{}"}})", kUuid, data_url_of(fresh)));

    // The next start's import still wears the new skin, not the old one again.
    microsoft.refresh("refresh-2", {FakeMicrosoftSignIn::token("ms-access", "refresh-3")});
    const std::string imported =
        call(l, "skin_import_current", fmt::format(R"({{"name":"Steve","uuid":"{}","online":true}})", kUuid));
    // The import leaves the new skin equipped.
    EXPECT_EQ(load_skin_library(l.data()).equipped, id) << imported;
    // Each fake reports any request it did not expect or could not match.
    for (const CheckedService* s : std::initializer_list<const CheckedService*>{&microsoft, &user, &xsts, &mc})
        EXPECT_EQ(s->problems(), std::vector<std::string>{}) << s->base();
}

TEST(SkinCommands, PanicTexts) {
    // Without a message the text is "task N panicked"; quotes and backslashes in a message are
    // escaped.
    EXPECT_EQ(mv::commands::skin_task_panic_text(7, std::nullopt), "task 7 panicked");
    EXPECT_EQ(mv::commands::skin_task_panic_text(12, "said \"no\" \\ here"),
              R"(task 12 panicked with message "said \"no\" \\ here")");
    EXPECT_EQ(mv::commands::skin_task_panic_text(1, std::string_view("a\tb\r\n\0\x01z\u0301\u00e9", 12)),
              R"(task 1 panicked with message "a\tb\r\n\0\u{1}z\u{301})"
              "\u00e9\"");
}
