#pragma once
// A game job and a launch with their hosts faked: each host call is noted as one line, in the order the
// game made it, and the launcher's folders, release server and game process are the test's own.

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game_release_fixture.hpp"
#include "mv/game/game_services.hpp"
#include "mv/game/hosts.hpp"
#include "mv/platform/clock.hpp"

namespace mv::game::testing {

// The host calls, one line each; both fakes write here so that their order shows.
struct HostCalls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void note(std::string line) {
        {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        }
        changed.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Waits (10 s at most) until a line equal to `line` was noted; the lines then.
    std::vector<std::string> wait_for(const std::string& line) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10),
                         [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
        return lines;
    }
};

inline std::string report_line(const ProgressReport& r) {
    return fmt::format("report {} {}/{} {}", progress_phase_text(r.phase), r.done, r.total, r.text);
}

struct FakeJobHost : JobHost {
    std::shared_ptr<HostCalls> calls;
    bool busy = false;  // a job of another caller holds the slot

    explicit FakeJobHost(std::shared_ptr<HostCalls> calls) : calls(std::move(calls)) {}
    bool begin(GameJobMode mode, const ProgressReport& first) override {
        if (busy) return false;
        calls->note(fmt::format("begin {} | {}", game_job_mode_state_text(mode), report_line(first)));
        return true;
    }
    void report(const ProgressReport& r) override { calls->note(report_line(r)); }
    void finish(const Result<GameJobOutcome>& result) override {
        calls->note(result ? "finish " + describe_update_outcome(*result) : "finish error " + result.error().display());
    }
    void abandon(const Error& why) override { calls->note("abandon " + why.display()); }
    bool running() override { return busy; }
};

struct FakeRunHost : RunHost {
    std::shared_ptr<HostCalls> calls;
    std::mutex mutex;
    home::Config config;
    bool running = false;
    bool account = false;

    FakeRunHost(std::shared_ptr<HostCalls> calls, home::Config config)
        : calls(std::move(calls)), config(std::move(config)) {}
    bool is_running() override {
        std::lock_guard lock(mutex);
        return running;
    }
    void mark_running(std::uint32_t pid) override {
        {
            std::lock_guard lock(mutex);
            running = true;
        }
        calls->note(fmt::format("running {}", pid));
    }
    void mark_stopped(std::optional<std::int32_t> code) override {
        {
            std::lock_guard lock(mutex);
            running = false;
        }
        calls->note(code ? fmt::format("stopped {}", *code) : "stopped");
    }
    home::Config config_snapshot() override {
        std::lock_guard lock(mutex);
        return config;
    }
    Status save_config(const home::Config& saved) override {
        {
            std::lock_guard lock(mutex);
            config = saved;
        }
        calls->note("save last=" + saved.last.value_or(""));
        return {};
    }
    bool has_account() override { return account; }
    void hide_or_minimize(bool hide) override { calls->note(hide ? "hide" : "minimize"); }
    void show_window() override { calls->note("show"); }
};

// A child that runs until the test ends it.
struct HeldChild : platform::ChildProcess {
    std::shared_future<int> exit;
    explicit HeldChild(std::shared_future<int> exit) : exit(std::move(exit)) {}
    int pid() const override { return 4242; }
    Result<std::optional<int>> wait(std::optional<std::chrono::milliseconds>) override { return exit.get(); }
};

// Records what it was asked to start; the game then runs until the test ends it.
struct HeldStarter : platform::ProcessStarter {
    std::mutex mutex;
    std::vector<platform::ProcessSpec> specs;
    std::promise<int> exit_promise;
    std::shared_future<int> exit = exit_promise.get_future().share();
    std::optional<std::string> refuse;  // the system's text when starting should fail
    int refuse_errno = 0;               // and its number

    Result<std::unique_ptr<platform::ChildProcess>> start(const platform::ProcessSpec& spec) override {
        std::lock_guard lock(mutex);
        specs.push_back(spec);
        if (refuse) return std::unexpected(Error(*refuse).with_detail(refuse_errno));
        return std::make_unique<HeldChild>(exit);
    }
    void end_game(int code) { exit_promise.set_value(code); }
};

// The launcher's folders in a temporary one, a release server, and the game context over both hosts.
struct HostedGame {
    TempDir dir;
    TestSigner signer;
    fakes::FakeServer server;
    std::map<std::string, std::string, std::less<>> vars{{"MARVOLT_HOME", (dir / "home").string()},
                                                         {"MARVOLT_DATA_DIR", (dir / "data").string()},
                                                         {"MARVOLT_UPDATE_BASE", server.base()},
                                                         {"MARVOLT_SKIP_ASSETS", "1"}};
    std::shared_ptr<HostCalls> calls = std::make_shared<HostCalls>();
    std::shared_ptr<FakeJobHost> job = std::make_shared<FakeJobHost>(calls);
    std::shared_ptr<FakeRunHost> run;
    std::shared_ptr<HeldStarter> starter = std::make_shared<HeldStarter>();
    GameContext context;

    explicit HostedGame(home::Config config = {}) : run(std::make_shared<FakeRunHost>(calls, std::move(config))) {
        const platform::EnvReader env = platform::fixed_env(vars);
        auto launcher = std::make_shared<home::LauncherEnv>(home::LauncherEnv{env, home::Layout(env)});
        auto services = std::make_shared<GameServices>();
        services->bases = ServiceBases::from_lookup(launcher->env);
        services->release_key = signer.public_key;
        services->retry_delay = std::chrono::milliseconds(1);
        services->sleep = [](std::chrono::milliseconds) {};
        services->processes = starter;
        fs::create_directories(launcher->layout.game_dir());
        fs::create_directories(launcher->layout.logs_dir());
        auto log = std::make_shared<home::Log>(launcher->layout, [] { return platform::kUnixEpochFileTime; });
        context = GameContext{log, services, launcher, job, run};
    }
    fs::path game_dir() const { return context.launcher->layout.game_dir(); }
};

}  // namespace mv::game::testing
