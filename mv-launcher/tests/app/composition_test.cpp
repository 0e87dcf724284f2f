// The launcher as the program composes it, without any window: every command of the dispatcher's table
// reaches a handler that finds all it needs, and every command the front end calls is in that table.

#include "mv/launcher/app/composition.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "commands/fixture.hpp"
#include "mv/fakes/server.hpp"
#include "mv/commands/dispatch.hpp"

namespace mv::launcher {
namespace {

namespace fs = std::filesystem;
using commands::testing::Recorder;
using commands::testing::seen;

struct SilentOpener final : platform::DesktopOpener {
    Status open(std::string_view) override { return {}; }
};

// Every command of the table with the least arguments it reads.
struct Call {
    const char* name;
    const char* args;
};
constexpr Call kTable[] = {
    {"bootstrap", "{}"},
    {"ui_ready", "{}"},
    {"logs_tail", R"({"lines":5})"},
    {"launcher_update_state", "{}"},
    {"settings_save", R"({"settings":{}})"},
    {"client_id_save", R"({"id":""})"},
    {"profile_activate", R"({"name":"Nobody"})"},
    {"profile_upsert", R"({"profile":{"name":"Solo","server":"","username":"Alex","online":false}})"},
    {"profile_delete", R"({"name":"Nobody"})"},
    {"window_close", "{}"},
    {"window_minimize", "{}"},
    {"window_toggle_maximize", "{}"},
    {"window_is_maximized", "{}"},
    {"open_dir", R"({"kind":"logs"})"},
    {"open_url", R"({"url":"https://example.com/"})"},
    {"open_sponsor", "{}"},
    {"login_start", "{}"},
    {"login_cancel", "{}"},
    {"logout", "{}"},
    {"install_start", R"({"mode":"check"})"},
    {"install_state", "{}"},
    {"launch", R"({"req":{"mode":"menu"}})"},
    {"skins_list", "{}"},
    {"skin_delete", R"({"id":"0123456789abcdef"})"},
    {"skin_favorite", R"({"id":"0123456789abcdef"})"},
    {"skin_get", R"({"name":"Steve"})"},
    {"skin_equip", R"({"id":"0123456789abcdef"})"},
    {"skin_add_file", R"({"fileName":"a.png","dataUrl":"data:image/png;base64,"})"},
    {"skin_add_url", R"({"url":"x"})"},
    {"skin_add_name", R"({"name":"Steve"})"},
    {"skin_import_current", R"({"name":"Steve","online":false})"},
    {"servers_list", "{}"},
    {"servers_save", R"({"entries":[]})"},
    {"server_ping", R"({"address":"127.0.0.1:1"})"},
    {"friends_connect", "{}"},
    {"friends_request", R"({"action":"list"})"},
    {"cape_preview", R"({"asset":"x","layout":"face"})"},
    {"hosting_open", "{}"},
    {"hosting_connect", "{}"},
    {"hosting_read", R"({"resource":"me"})"},
    {"hosting_action", R"({"action":"power","input":{}})"},
    {"content_cached", "{}"},
    {"content_refresh", "{}"},
    {"content_image", R"({"url":"x"})"},
    {"launcher_update_run", "{}"},
};
static_assert(std::size(kTable) == 45);

// A launcher started with these variables, every outside service on a loopback port nobody listens on.
struct Headless {
    fs::path root;
    std::map<std::string, std::string, std::less<>> env;
    std::shared_ptr<webview::AppHandle> app = std::make_shared<webview::AppHandle>();
    std::shared_ptr<state::AppState> state;

    Headless() {
        char tmpl[] = "/tmp/mv-composition-XXXXXX";
        root = ::mkdtemp(tmpl);
        env["MARVOLT_HOME"] = (root / "home").string();
        env["MARVOLT_DATA_DIR"] = (root / "data").string();
        env["HOME"] = (root / "user").string();
        env["XDG_CONFIG_HOME"] = (root / "user" / "config").string();
        env["MARVOLT_NO_UPDATE"] = "1";
        const std::string nowhere = fmt::format("http://127.0.0.1:{}", fakes::closed_port());
        for (const auto& s : service_table()) env[service_env_name(s.service)] = nowhere;

        CompositionOverrides overrides;
        overrides.opener = std::make_shared<SilentOpener>();
        overrides.job_retry_delay = std::chrono::milliseconds(1);
        const commands::Composition world = compose_launcher(platform::fixed_env(env), std::move(overrides));
        (void)home::ensure_data_dirs(world.launcher->layout);
        state = manage_launcher(app, world,
                                state::AppStateInit{.data_path = world.launcher->layout.data_dir(),
                                                    .config = {},
                                                    .installed = std::nullopt,
                                                    .first_run = true,
                                                    .presence = nullptr});
    }
    ~Headless() {
        // The jobs some commands started end on their own; their files go with the folder.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline &&
               (state::lock_member(state->install, "install")->running ||
                *state::lock_member(state->sign_in_cancel, "sign_in_cancel") != nullptr))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string call(const Call& c) {
        Recorder rec;
        webview::deliver_command(
            commands::dispatch_command,
            webview::CommandRequest{
                .name = c.name, .payload = parse_json(c.args).value(), .responder = rec.responder(), .app = app});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (rec.all().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto answers = rec.all();
        if (answers.size() != 1) return fmt::format("<{} answers>", answers.size());
        return seen(answers[0]);
    }
};

TEST(Composition, EveryCommandOfTheTableAnswersFromTheRealComposition) {
    Headless launcher;
    for (const Call& c : kTable) {
        const std::string answer = launcher.call(c);
        SCOPED_TRACE(fmt::format("{} {} -> {}", c.name, c.args, answer));
        EXPECT_FALSE(answer.starts_with("<")) << "one answer";
        EXPECT_EQ(answer.find("state not managed"), std::string::npos);
        EXPECT_EQ(answer.find(webview::command_not_found_text(c.name)), std::string::npos);
        EXPECT_EQ(answer.find("invalid args"), std::string::npos) << "the minimal arguments are complete";
    }
}

TEST(Composition, CommandsThatOnlyTheRealWiringReaches) {
    Headless launcher;
    // A game job starts and reports on its own threads. This start has updates off (MARVOLT_NO_UPDATE), so
    // the job goes straight to the Minecraft data, whose real service finds no Mojang.
    EXPECT_EQ(launcher.call({"install_start", R"({"mode":"install"})"}), "null");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (state::lock_member(launcher.state->install, "install")->running &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const state::InstallState install = *state::lock_member(launcher.state->install, "install");
    EXPECT_FALSE(install.running);
    ASSERT_TRUE(install.error);
    EXPECT_TRUE(install.error->starts_with("downloading the game assets for Minecraft 26.3: błąd pobierania: "))
        << *install.error;

    // The self-update run answers at once; its thread publishes the disabled state of this run.
    EXPECT_EQ(launcher.call({"launcher_update_run", "{}"}), "null");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (state::lock_member(launcher.state->launcher_update, "launcher_update")->state != "disabled" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(state::lock_member(launcher.state->launcher_update, "launcher_update")->state, "disabled");

    // Settings are saved with the user's start-up entry and no tray (there is no window).
    EXPECT_EQ(launcher.call({"settings_save", R"({"settings":{"language":"pl"}})"}), "null");
    EXPECT_EQ(state::snapshot_config(*launcher.state).settings.language, "pl");
}

// Every command name the pages call, from every script and page of the front end.
std::set<std::string> front_end_command_names(const fs::path& web) {
    // The bridge's call (`invoke`) and the pages' wrappers around it (`api`, `call`), also as methods
    // (`shell.api(...)`), with the name as a literal first argument.
    static const std::regex kCall(R"((?:^|[^\w$])(?:api|invoke|call)\s*\(\s*(['"`])([a-z][a-z0-9_]*)\1)");
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(web)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".js" && ext != ".mjs" && ext != ".html")) continue;
        if (entry.path().string().find("/tests/") != std::string::npos) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), kCall), end; it != end; ++it) names.insert((*it)[2].str());
    }
    return names;
}

TEST(Composition, EveryCommandTheFrontEndCallsIsInTheDispatcher) {
    const char* source = std::getenv("MV_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ctest sets MV_TEST_SOURCE_DIR";
    const std::set<std::string> names = front_end_command_names(fs::path(source) / "web");
    // The scan itself works: the start handshake's two calls are always there.
    ASSERT_TRUE(names.contains("bootstrap") && names.contains("ui_ready")) << names.size() << " names found";
    for (const auto& name : names)
        EXPECT_TRUE(commands::is_command_name(name)) << name << " is called by the front end";
    std::set<std::string> table;
    for (const Call& c : kTable) table.insert(c.name);
    for (const auto& name : names) EXPECT_TRUE(table.contains(name)) << name << " is not in the command table";
}

}  // namespace
}  // namespace mv::launcher
