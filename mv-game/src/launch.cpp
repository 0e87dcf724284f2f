/*
 * Starts the game for a chosen profile and watches it until it exits. launch_game claims the
 * shared StartGate under its mutex, refusing while the game runs, a game job runs or another
 * launch is under way; LaunchUnderWay releases it however the launch ends. start_the_game picks
 * the profile, finds the executable, and builds arguments and environment. It waits for the
 * running-game lock, prepares and starts the process, saves the last profile and marks the game
 * running. A detached watcher thread then waits for the process, marks it stopped and restores the
 * window.
 */
#include "mv/game/launch.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/thread.hpp"
#include "mv/common/utf8.hpp"
#include "mv/game/game_exe.hpp"
#include "mv/platform/game_lock.hpp"
#include "mv/protocol/address.hpp"

namespace mv::game {

namespace {

namespace fs = std::filesystem;

// inet_pton returns 1 only for a valid literal; 16 bytes holds an IPv6 address.
bool is_ip_literal(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Exact name first; then `last`; then the only profile.
const home::Profile* choose_profile(const home::Config& config, const std::optional<std::string>& wanted) {
    // A requested name that matches nothing gives no profile, with no fallback. Without a request,
    // `last` wins if it still exists. For example, with two profiles and `last` naming a deleted
    // one, no profile is chosen.
    auto named = [&](std::string_view name) -> const home::Profile* {
        for (const auto& p : config.profiles)
            if (p.name == name) return &p;
        return nullptr;
    };
    if (wanted) return named(*wanted);
    if (config.last)
        if (const auto* p = named(*config.last)) return p;
    if (config.profiles.size() == 1) return &config.profiles.front();
    return nullptr;
}

// Log text for the exit code: "Some(0)" or "None".
std::string exit_code_debug(std::optional<int> code) { return code ? fmt::format("Some({})", *code) : "None"; }

constexpr std::string_view kNotInstalled = "The game is not installed yet. Use Install on the Play page.";

// Taking the running-game lock is at once unless a start of the launcher holds it alone; only then is the
// wait told.
constexpr auto kLockAtOnce = std::chrono::milliseconds(250);

// A start of the launcher going through the game's files holds the running-game lock alone until it is done
// (minutes for a large world), and the game's start waits for it: the player is told, and the lock, once
// had, is held on until the game has started, so that the start's own take of it finds it free.
Result<File> wait_for_starts(const home::Layout& layout, RunHost& run, const home::Log& log) {
    // The lock is taken on its own thread so its wait can be timed. get() blocks until it is held
    // or has failed.
    auto taking =
        std::async(std::launch::async, [&layout] { return platform::hold_while_game_runs(layout.data_dir()); });
    if (taking.wait_for(kLockAtOnce) != std::future_status::ready) {
        log.append("the game's start waits while a start of the launcher goes through the game's files");
        run.launch_step(LaunchStep::WaitingForStart);
    }
    return taking.get();
}

// Whatever ends the launch (an answer, or a throw the command answers) lets the next one and the game jobs
// go on, and tells the page.
class LaunchUnderWay {
public:
    // Held as a const local in launch_game, so the destructor runs on every return and on a throw.
    LaunchUnderWay(StartGate& gate, RunHost& run) : gate_(gate), run_(run) {}
    LaunchUnderWay(const LaunchUnderWay&) = delete;
    LaunchUnderWay& operator=(const LaunchUnderWay&) = delete;
    ~LaunchUnderWay() {
        {
            // Cleared under the gate mutex, the same one the game-job start checks, so both sides
            // see a consistent flag.
            std::lock_guard lock(gate_.mutex);
            gate_.launching = false;
        }
        run_.launch_step(LaunchStep::Ended);
    }

private:
    StartGate& gate_;
    RunHost& run_;
};

Status start_the_game(const GameContext& context, const LaunchReq& req);

}  // namespace

// A blank game directory setting falls back to the data directory, and a relative one is refused.
// Width and height are clamped, so a width of 10000 becomes 7680 and a height of 100 becomes 360.
Status configure_game_env(platform::ProcessSpec& spec, const home::LauncherSettings& settings,
                          const home::Layout& layout) {
    const fs::path data = layout.data_dir();
    const fs::path game_dir = utf8::trim(settings.game_dir).empty() ? data : fs::path(settings.game_dir);
    if (!game_dir.is_absolute()) return fail("The game directory must be an absolute path");
    if (auto made = create_dirs(game_dir); !made)
        return std::unexpected(std::move(made).error().context("creating the game directory"));
    // The auth directory is always the launcher's data directory, while the game's data directory
    // is the chosen game directory.
    spec.env.emplace_back("MARVOLT_AUTH_DIR", data.string());
    spec.env.emplace_back("MARVOLT_HOME", layout.home_dir().string());
    spec.env.emplace_back("MARVOLT_DATA_DIR", game_dir.string());
    spec.env.emplace_back("MARVOLT_WIDTH", std::to_string(std::clamp<std::uint32_t>(settings.width, 640, 7680)));
    spec.env.emplace_back("MARVOLT_HEIGHT", std::to_string(std::clamp<std::uint32_t>(settings.height, 360, 4320)));
    spec.env.emplace_back("MARVOLT_FULLSCREEN", settings.fullscreen ? "true" : "false");
    return {};
}

// A nonblank, trimmed server name wins. Otherwise the host of the address is used, but none is
// given when the address fails to parse or its host is an IP literal.
std::optional<std::string> launch_server_label(const LaunchReq& req) {
    if (req.server_name) {
        std::string_view trimmed = utf8::trim(*req.server_name);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (!req.address) return std::nullopt;
    auto parsed = protocol::parse_address(*req.address);
    if (!parsed || is_ip_literal(parsed->host)) return std::nullopt;
    return parsed->host;
}

Status launch_game(const GameContext& context, const LaunchReq& req) {
    RunHost& run = *context.run;
    StartGate& gate = *context.services->start_gate;
    {
        // All three checks and the claim happen under one lock, so two launches, or a launch and a
        // job start, cannot both pass.
        std::lock_guard lock(gate.mutex);
        if (run.is_running()) return fail("The game is already running.");
        if (context.job->running()) return fail("The game is still being installed or updated.");
        if (gate.launching) return fail("The game is already being started.");
        gate.launching = true;
    }
    // Created right after the claim, before any step that can fail, so the flag is always
    // released.
    const LaunchUnderWay under_way(gate, run);
    run.launch_step(LaunchStep::Preparing);
    return start_the_game(context, req);
}

bool launch_under_way(const GameServices& services) {
    std::lock_guard lock(services.start_gate->mutex);
    return services.start_gate->launching;
}

namespace {

Status start_the_game(const GameContext& context, const LaunchReq& req) {
    RunHost& run = *context.run;
    const home::Log& log = *context.log;
    GameServices& services = *context.services;
    // A copy of the config. The profile is copied out of it too, and the copy is later saved back
    // with the new last profile.
    home::Config snapshot = run.config_snapshot();
    const home::Profile* chosen = choose_profile(snapshot, req.profile);
    if (!chosen) return fail("Create a profile first.");
    const home::Profile profile = *chosen;
    if (profile.online && !run.has_account()) return fail("This profile needs a Microsoft account. Sign in first.");

    const home::LauncherEnv& launcher = *context.launcher;
    auto launcher_exe = launcher.current_executable();
    if (!launcher_exe) return std::unexpected(std::move(launcher_exe).error());
    const fs::path exe = find_game_exe(snapshot, launcher.layout, *launcher_exe);
    if (!is_plain_file(exe)) return fail(std::string(kNotInstalled));

    platform::ProcessSpec spec;
    // "server" needs a valid address and passes --connect with it; "menu" adds nothing; any other
    // mode is refused. --online, then --name with the username, follow.
    if (req.mode == "server") {
        const std::string address(utf8::trim(req.address.value_or("")));
        if (!protocol::is_valid_server_address(address)) return fail("Enter a valid server address first.");
        spec.args = {"--connect", address};
    } else if (req.mode != "menu") {
        return fail("unknown launch mode {}", req.mode);
    }
    if (profile.online) spec.args.emplace_back("--online");
    spec.args.emplace_back("--name");
    spec.args.push_back(profile.username);

    spec.env.emplace_back("MIREVANE_MS_CLIENT_ID", home::resolve_ms_client_id(launcher.env, snapshot.client_id));
    if (req.mode == "server")
        if (auto label = launch_server_label(req)) spec.env.emplace_back("MARVOLT_SERVER_NAME", *label);
    if (auto configured = configure_game_env(spec, snapshot.settings, launcher.layout); !configured)
        return std::unexpected(std::move(configured).error());

    if (auto left_out = platform::environment_left_out(spec.env)) log.append(*left_out);
    // The lock is taken only after every cheaper check has passed. Its File stays in `waited`
    // until this function returns, covering the process start.
    auto waited = wait_for_starts(launcher.layout, run, log);
    if (!waited) {
        Error why = Error::format(
            "{} was not started: the lock that keeps a start from giving its files new files while it runs could "
            "not be taken ({})",
            path_text(exe), waited.error().display());
        log.append(why.display());
        return std::unexpected(std::move(why));
    }
    // The not-installed code maps to the page's short text; the full error is logged first.
    auto program = prepare_game_start(spec, exe, launcher.layout,
                                      release_check_key(snapshot, launcher.layout, services.release_key));
    if (!program) {
        log.append(program.error().display());
        // The page's text: the log keeps the whole story of what stands at the release's place.
        if (program.error().has_code(kGameNotInstalled)) return fail(std::string(kNotInstalled));
        return std::unexpected(std::move(program).error());
    }
    log.append(fmt::format("launching {} ({}, profile {})", exe.string(), req.mode, profile.name));
    auto child = start_game(*services.processes, spec, std::move(*program), launcher.layout);
    // A refused program is returned as it stands, while other start failures get the executable's
    // path as context.
    if (!child && child.error().has_code(kProgramRefused)) {
        log.append(child.error().display());
        return std::unexpected(std::move(child).error());
    }
    if (!child) {
        const std::string why = child.error().display();
        log.append(fmt::format("could not launch {}: {}", exe.string(), why));
        return std::unexpected(std::move(child).error().context(exe.string()));
    }
    const auto pid = static_cast<std::uint32_t>((*child)->pid());

    // The last profile is recorded only after a successful start; a save failure is logged but
    // does not fail the launch.
    snapshot.last = profile.name;
    if (auto saved = run.save_config(snapshot); !saved)
        log.append(fmt::format("could not save the last profile: {}", saved.error()));
    // The game is marked running before the watcher starts, so the watcher's mark_stopped always
    // follows it.
    run.mark_running(pid);
    if (snapshot.settings.minimize_on_launch) run.hide_or_minimize(snapshot.settings.keep_in_background);

    std::shared_ptr<platform::ChildProcess> process = std::move(*child);
    // The process and context are captured by value, so the detached thread keeps them alive after
    // this function returns.
    auto watcher = services.start_watcher(job_thread("game-exit-watch", true),
                                          [process, context] { game_exit_watcher(process, context); });
    if (!watcher) {
        // Nobody will see this game end: left set, the flag would refuse every later launch until the
        // launcher restarts, and a hidden window would never come back.
        Error why = std::move(watcher).error().context("could not watch the game");
        log.append(why.display());
        run.mark_stopped(std::nullopt);
        if (snapshot.settings.minimize_on_launch) run.show_window();
        return std::unexpected(std::move(why));
    }
    return {};
}

}  // namespace

// Waits with no timeout. The exit code is kept only when the wait succeeded and produced a code;
// otherwise it is logged as None.
void game_exit_watcher(const std::shared_ptr<platform::ChildProcess>& process, const GameContext& context) {
    std::optional<int> code;
    if (auto waited = process->wait(std::nullopt); waited && *waited) code = **waited;
    RunHost& run = *context.run;
    context.log->append(fmt::format("game exited (code {})", exit_code_debug(code)));
    run.mark_stopped(code);
    // Reads the current config, so the minimize setting at exit time decides whether the window is
    // shown again.
    if (run.config_snapshot().settings.minimize_on_launch) run.show_window();
}

}  // namespace mv::game
