#pragma once
// Fakes of what the windowed shell hands the game job and the launch: recorded events, a main window
// that notes what was asked of it, and a process starter that records what it was asked to start.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/fixture.hpp"
#include "hosts_fixture.hpp"
#include "mv/commands/game_context.hpp"
#include "mv/commands/game_host.hpp"

namespace mv::launcher::testing {

namespace fs = std::filesystem;

using commands::testing::RecordedEvents;

struct RecordedWindow : commands::MainWindow {
    std::mutex mutex;
    std::vector<std::string> calls;
    void hide_or_minimize_main_window(bool hide) override {
        std::lock_guard lock(mutex);
        calls.push_back(hide ? "hide" : "minimize");
    }
    void show_ready_window() override {
        std::lock_guard lock(mutex);
        calls.push_back("show");
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

using RecordingStarter = game::testing::HeldStarter;

// A headless launcher with the game services registered.
// The launcher as composed, with the game's process starter and main window faked and the Minecraft
// data skipped (MARVOLT_SKIP_ASSETS), as a test run that has no Mojang fake.
struct GameLauncher : launcher::testing::Launcher {
    std::shared_ptr<RecordedWindow> window = std::make_shared<RecordedWindow>();
    std::shared_ptr<RecordingStarter> starter = std::make_shared<RecordingStarter>();
    std::shared_ptr<game::GameServices> services = app->state().try_get<game::GameServices>();
    std::shared_ptr<commands::GameHostServices> host = app->state().try_get<commands::GameHostServices>();

    explicit GameLauncher(home::Config config = {}) : Launcher(std::move(config)) {
        env["MARVOLT_SKIP_ASSETS"] = "1";
        host->window = window;
        services->processes = starter;
        services->retry_delay = std::chrono::milliseconds(1);
        services->sleep = [](std::chrono::milliseconds) {};
    }
    // A variable of the launcher's start, as the composition reads it.
    void set_env(const std::string& name, std::string value) {
        env[name] = std::move(value);
        apply_env();
    }
    fs::path home_dir() const { return root / "home"; }
    fs::path game_dir() const { return root / "home" / "game"; }
    game::GameContext context() { return *commands::game_context(app, "test"); }
    std::string log_text() const {
        std::ifstream in(root / "data" / "logs" / "launcher.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace mv::launcher::testing
