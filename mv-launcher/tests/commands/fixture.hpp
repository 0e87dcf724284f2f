#pragma once
// A headless launcher for command tests: its own folders and environment, the shared state registered
// as the framework would, and a responder that records what the page would receive.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mv/common/json.hpp"
#include "mv/launcher/app_state.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/launcher/commands/dispatch.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher::testing {

namespace fs = std::filesystem;
using webview::InvokeAnswer;

struct Recorder {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<InvokeAnswer>> answers = std::make_shared<std::vector<InvokeAnswer>>();

    std::shared_ptr<webview::Responder> responder() {
        return std::make_shared<webview::Responder>([m = mutex, a = answers](InvokeAnswer x) {
            std::lock_guard lock(*m);
            a->push_back(std::move(x));
        });
    }
    std::vector<InvokeAnswer> all() const {
        std::lock_guard lock(*mutex);
        return *answers;
    }
};

// What the page sees: the JSON text of a success, or "ERR " and the text of a failure.
inline std::string seen(const InvokeAnswer& a) {
    return a.kind == InvokeAnswer::Kind::Ok ? a.body : "ERR " + a.body;
}

struct Launcher {
    fs::path root;
    std::map<std::string, std::string> env;
    std::shared_ptr<webview::AppHandle> app = std::make_shared<webview::AppHandle>();
    std::shared_ptr<AppState> state;
    std::shared_ptr<home::Log> log;
    std::shared_ptr<platform::DataProtector> protector;

    explicit Launcher(home::Config config = {}, bool first_run = false) {
        char tmpl[] = "/tmp/mv-commands-XXXXXX";
        root = ::mkdtemp(tmpl);
        env["MARVOLT_HOME"] = (root / "home").string();
        env["MARVOLT_DATA_DIR"] = (root / "data").string();
        fs::create_directories(root / "home" / "game");
        fs::create_directories(root / "data" / "logs");
        home::Layout layout([this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
        // 2026-12-12 10:00:00 UTC as a file time.
        home::Log log(layout, [] { return home::kUnixEpochFileTime + 1797069600ull * 10000000ull; });
        this->log = std::make_shared<home::Log>(std::move(log));
        protector = std::make_shared<platform::UserKeyProtector>(root / "key" / "protect.key");
        state = std::make_shared<AppState>(
            AppStateInit{.data_path = layout.data_dir(),
                         .config = std::move(config),
                         .installed = std::nullopt,
                         .first_run = first_run,
                         .presence = nullptr});
        app->state().manage(state);
        app->state().manage(this->log);
        app->state().manage(protector);
    }
    ~Launcher() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path data() const { return root / "data"; }

    webview::CommandRequest request(std::string name, webview::InvokePayload payload, Recorder& rec) {
        return webview::CommandRequest{
            .name = std::move(name), .payload = std::move(payload), .responder = rec.responder(), .app = app};
    }

    // Sends one call through the channel and returns what the page saw; exactly one answer is required.
    std::string call(std::string name, webview::InvokePayload payload = Json::object()) {
        Recorder rec;
        webview::deliver_command(dispatch_command, request(std::move(name), std::move(payload), rec));
        auto answers = rec.all();
        if (answers.size() != 1) return "<" + std::to_string(answers.size()) + " answers>";
        return seen(answers[0]);
    }
    std::string call(std::string name, const char* json_args) {
        return call(std::move(name), webview::InvokePayload(parse_json(json_args).value()));
    }
};

}  // namespace mv::launcher::testing
