#include <fmt/format.h>

#include <algorithm>

#include "console_commands.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/utf8.hpp"
#include "mv/home/layout.hpp"
#include "mv/game/game_exe.hpp"

namespace mv::console {

namespace fs = std::filesystem;

std::string_view outcome_code(game::GameJobOutcome::Kind kind) {
    switch (kind) {
        case game::GameJobOutcome::Kind::Current: return "CURRENT";
        case game::GameJobOutcome::Kind::UpdateAvailable: return "UPDATE_AVAILABLE";
        case game::GameJobOutcome::Kind::Installed: return "INSTALLED";
        case game::GameJobOutcome::Kind::Repaired: return "REPAIRED";
        case game::GameJobOutcome::Kind::Offline: return "OFFLINE";
    }
    return "CURRENT";
}

ProgressPrinter::ProgressPrinter(std::ostream& out, Now now) : out_(out), now_(std::move(now)), last_time_(now_()) {}

void ProgressPrinter::print(const game::ProgressReport& report) {
    const auto now = now_();
    // A new phase means the last one is over, also when its last report was sent before its last piece of
    // work (file verification reports each file before hashing it).
    if (report.phase != last_phase_) finish();
    last_phase_ = report.phase;
    // The report that completes its measure is the one a player must see, or a finished step would stay
    // on screen at "92%"; the same completion twice adds nothing.
    const bool complete = report.total != 0 && report.done >= report.total;
    const bool repeat = report.text == last_label_;
    // A clock that reads earlier than the last line counts as "too soon", never as a reason to print.
    const bool too_soon = now < last_time_ || now - last_time_ < std::chrono::seconds(1);
    if (repeat && (complete ? last_complete_ : too_soon)) return;
    if (report.total != 0) {
        const double fraction = std::min(static_cast<double>(report.done) / static_cast<double>(report.total), 1.0);
        const float percent = static_cast<float>(fraction) * 100.0f;
        line(fmt::format("{:>3.0f}%  {}\n", percent, report.text), report.text, complete, !complete);
    } else {
        line("      " + report.text + "\n", report.text, false, false);
    }
    last_time_ = now;
}

void ProgressPrinter::finish() {
    if (open_) line(fmt::format("100%  {}\n", last_label_), last_label_, true, false);
}

void ProgressPrinter::line(const std::string& text, const std::string& label, bool complete, bool open) {
    out_ << text << std::flush;
    last_label_ = label;
    last_complete_ = complete;
    open_ = open;
}

namespace detail {

namespace {

// A check that finds the installed files damaged offers the installed release itself: what the player
// needs to hear then is that a repair mends it, not that an update waits.
std::string outcome_text(const game::GameJobOutcome& outcome, const ConsoleServices& services) {
    if (outcome.kind == game::GameJobOutcome::Kind::UpdateAvailable && services.installed_release) {
        const auto installed = services.installed_release();
        if (installed && installed->version == outcome.version && installed->build == outcome.build)
            return fmt::format("The game files of Marvolt {} need repair (MarvoltLauncher repair).", outcome.version);
    }
    return describe_update_outcome(outcome);
}

}  // namespace

Result<int> cli_game_job(Cli& cli, game::GameJobMode mode) {
    auto& services = cli.context.services;
    ProgressPrinter printer(cli.out(), services.now);
    auto outcome =
        TRY(services.run_game_job(cli.config, mode, [&printer](const game::ProgressReport& r) { printer.print(r); }));
    printer.finish();
    cli.out() << outcome_text(outcome, services) << '\n' << outcome_code(outcome.kind) << '\n';
    return 0;
}

namespace {

const home::Profile* choose_profile(const home::Config& config, Args args) {
    const auto& profiles = config.profiles;
    auto named = [&](std::string_view name) -> const home::Profile* {
        auto it = std::ranges::find_if(profiles, [&](const home::Profile& p) { return p.name == name; });
        return it == profiles.end() ? nullptr : &*it;
    };
    if (!args.empty()) return named(args[0]);
    if (config.last)
        if (const auto* last = named(*config.last)) return last;
    return profiles.size() == 1 ? &profiles.front() : nullptr;
}

}  // namespace

Result<int> cli_play(Cli& cli, Args args) {
    auto& services = cli.context.services;
    const home::Profile* chosen = choose_profile(cli.config, args);
    if (!chosen) return fail("no profile selected (MarvoltLauncher list / add)");
    // A copy: the save below rewrites the configuration the pointer lives in.
    const home::Profile profile = *chosen;

    if (profile.online) {
        std::optional<auth::StoredAccount> account;
        if (auto protector = cli.protector())
            account = auth::load_auth_file(auth::auth_file_path(cli.data_dir), **protector);
        if (!account)
            return fail(
                "profile \u201c{}\u201d uses a Microsoft account and you are not signed in (MarvoltLauncher login)",
                profile.name);
    }

    const fs::path launcher_exe = TRY(with_context(services.current_executable(), "launcher path"));
    const fs::path exe = game::find_game_exe(cli.config, home::Layout(cli.context.env), launcher_exe);
    std::error_code ec;
    if (!fs::exists(exe, ec))
        return fail(
            "game not found: {} (install it with MarvoltLauncher install, or give its path with MarvoltLauncher "
            "game <path>)",
            game::path_text(exe));

    platform::ProcessSpec game;
    // The environment before the look: a script's `env` line finds its program along the game's own PATH. A
    // failure to make it is told once the profile is kept as the last one.
    Status configured = services.configure_game_env(game, cli.config);
    game.env.emplace_back("MIREVANE_MS_CLIENT_ID", home::resolve_ms_client_id(cli.context.env, cli.config.client_id));
    const home::Layout layout(cli.context.env);
    if (auto left_out = platform::environment_left_out(game.env); left_out && services.log)
        services.log->append(*left_out);
    auto opened =
        game::prepare_game_start(game, exe, layout, game::release_check_key(cli.config, layout, services.release_key));
    if (!opened) {
        if (services.log) services.log->append(opened.error().display());
        return std::unexpected(std::move(opened).error());
    }
    game::GameStart program = std::move(*opened);

    cli.config.last = profile.name;
    TRY(cli_save(cli));

    // A profile without a server (the window's offline dialog saves those) opens the game at its menu, as
    // the window's own menu launch does; "--connect" with nothing after it would not.
    if (!utf8::trim(profile.server).empty()) game.args = {"--connect", profile.server};
    if (profile.online) {
        game.args.push_back("--online");
    } else {
        game.args.push_back("--name");
        game.args.push_back(profile.username);
    }
    TRY(std::move(configured));

    cli.out() << fmt::format("Launching {} ({})\u2026\n", profile.name, profile.server) << std::flush;
    const std::string context = fmt::format("launching {}", game::path_text(exe));
    auto child = game::start_game(*services.starter, game, std::move(program), layout);
    if (!child && child.error().has_code(game::kProgramRefused)) {
        if (services.log) services.log->append(child.error().display());
        return std::unexpected(std::move(child).error());
    }
    if (!child) return std::unexpected(std::move(child).error().context(context));
    auto code = TRY(with_context((*child)->wait(std::nullopt), context));
    return code.value_or(0);
}

}  // namespace detail

}  // namespace mv::console
