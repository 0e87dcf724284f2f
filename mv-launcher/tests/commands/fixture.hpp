#pragma once
// A headless launcher for command tests: its own folders and environment, everything registered by the
// program's own composition root, and a responder that records what the page would receive.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "mv/common/json.hpp"
#include "recorder.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/state/app_state.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/commands/dispatch.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher::testing {

namespace fs = std::filesystem;

// The launcher as the program composes it (compose_launcher and manage_launcher), on its own folders and
// environment, with a fixed clock, its own protector key and an event sink that records.
struct Launcher {
    fs::path root;
    std::map<std::string, std::string> env;
    std::shared_ptr<webview::AppHandle> app;
    std::shared_ptr<commands::testing::RecordedEvents> events = std::make_shared<commands::testing::RecordedEvents>();
    commands::Composition world;
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<home::Log> log;
    std::shared_ptr<platform::DataProtector> protector;

    explicit Launcher(home::Config config = {}, bool first_run = false,
                      std::shared_ptr<webview::AppHandle> on = nullptr)
        : app(on ? std::move(on) : std::make_shared<webview::AppHandle>()) {
        char tmpl[] = "/tmp/mv-commands-XXXXXX";
        root = ::mkdtemp(tmpl);
        env["MARVOLT_HOME"] = (root / "home").string();
        env["MARVOLT_DATA_DIR"] = (root / "data").string();
        env["HOME"] = (root / "user").string();
        env["XDG_CONFIG_HOME"] = (root / "user" / "config").string();
        fs::create_directories(root / "home" / "game");
        fs::create_directories(root / "data" / "logs");
        protector = std::make_shared<platform::UserKeyProtector>(root / "key" / "protect.key");
        CompositionOverrides overrides;
        overrides.protector = protector;
        // 2026-12-12 10:00:00 UTC as a file time.
        overrides.clock = [] { return home::kUnixEpochFileTime + 1797069600ull * 10000000ull; };
        overrides.current_executable = [this]() -> Result<fs::path> { return root / "bin" / "MarvoltLauncher"; };
        world = compose_launcher(env_reader(), std::move(overrides));
        log = world.log;
        WindowedPieces pieces;
        pieces.events = events;
        state = manage_launcher(app, world,
                                state::AppStateInit{.data_path = world.launcher->layout.data_dir(),
                                                    .config = std::move(config),
                                                    .installed = std::nullopt,
                                                    .first_run = first_run,
                                                    .presence = nullptr},
                                std::move(pieces));
    }
    ~Launcher() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The fixture's variables as the launcher reads them (afresh at each read, so a test may still add).
    platform::EnvReader env_reader() {
        return [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
    }

    // After a test changed service variables: the contexts as a start with these variables makes them.
    void apply_env() {
        const ServiceBases bases = ServiceBases::from_lookup(env_reader());
        auto& m = app->state();
        if (auto c = m.try_get<content::ContentPlace>())
            *c = content::content_place(world.launcher->layout, env_reader(), bases);
        if (auto f = m.try_get<friends::FriendsServices>()) {
            *f = friends::FriendsServices::from_bases(bases, f->ca_file);
            f->sessions = world.sessions;
        }
        if (auto k = m.try_get<skins::SkinServices>()) {
            *k = skins::SkinServices::from_bases(bases, k->hosts.ca_file);
            k->sessions = world.sessions;
        }
        if (auto s = m.try_get<commands::SignInSetup>()) {
            const commands::SignInSetup fresh = commands::SignInSetup::from_bases(bases, s->ca_file);
            s->endpoints = fresh.endpoints;
            s->refused_overrides = fresh.refused_overrides;
        }
        if (auto g = m.try_get<game::GameServices>()) g->bases = bases;
        if (auto u = m.try_get<commands::SelfUpdateSetup>()) u->bases = bases;
        if (auto h = m.try_get<hosting::HostingContext>()) {
            const hosting::HostingContext fresh = hosting::hosting_context_for(bases, h->api.ca_file);
            h->api.web_base = fresh.api.web_base;
            h->renew = fresh.renew;
        }
    }

    fs::path data() const { return root / "data"; }

    webview::CommandRequest request(std::string name, webview::InvokePayload payload,
                                    commands::testing::Recorder& rec) {
        return webview::CommandRequest{
            .name = std::move(name), .payload = std::move(payload), .responder = rec.responder(), .app = app};
    }

    // Sends one call through the channel and returns what the page saw; exactly one answer is required.
    std::string call(std::string name, webview::InvokePayload payload = Json::object()) {
        commands::testing::Recorder rec;
        webview::deliver_command(commands::dispatch_command, request(std::move(name), std::move(payload), rec));
        auto answers = rec.all();
        if (answers.size() != 1) return "<" + std::to_string(answers.size()) + " answers>";
        return commands::testing::seen(answers[0]);
    }
    std::string call(std::string name, const char* json_args) {
        return call(std::move(name), webview::InvokePayload(parse_json(json_args).value()));
    }

    // Sends an asynchronous command and waits for its one answer.
    std::string call_async(std::string name, const char* json_args = "{}") {
        commands::testing::Recorder rec;
        webview::deliver_command(commands::dispatch_command,
                                 request(std::move(name), webview::InvokePayload(parse_json(json_args).value()), rec));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rec.all().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto answers = rec.all();
        if (answers.size() != 1) return "<" + std::to_string(answers.size()) + " answers>";
        return commands::testing::seen(answers[0]);
    }
};

}  // namespace mv::launcher::testing
