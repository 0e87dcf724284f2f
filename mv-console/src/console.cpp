/*
 * Dispatches the console tool's commands and builds what they run on. run_console loads the
 * configuration from the data folder and hands the arguments to run_cli. run_cli matches the first
 * argument against fixed command names and passes the rest along. An error becomes a message on
 * err and a failure exit code. console_services copies the composition's launcher, log and game
 * handles into the closures and fields the commands call, so commands reach them only through
 * ConsoleServices.
 */
#include <fmt/format.h>

#include "console_commands.hpp"
#include "mv/home/layout.hpp"
#include "mv/commands/composition.hpp"
#include "mv/commands/game_host.hpp"
#include "mv/game/game_job.hpp"
#include "mv/game/job_start.hpp"
#include "mv/game/launch.hpp"
#include "mv/home/log.hpp"
#include "mv/platform/clock.hpp"

namespace mv::console {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr std::string_view kHelp =
    "MarvoltLauncher \u2014 profiles and launching for Marvolt\n"
    "\n"
    "commands:\n"
    "  list                          profiles and account\n"
    "  add <name> --server h:p --user Name [--online]\n"
    "  remove <name>\n"
    "  play [name]                  launches the game (no name: last profile)\n"
    "  install                       downloads and installs the game from the CDN, plus Mojang assets if needed\n"
    "  update-check                  checks for a newer game release (installs nothing)\n"
    "  repair                        verifies every game file and repairs damaged ones\n"
    "  login                         Microsoft sign-in (official Minecraft launcher ID by default)\n"
    "  logout                        forgets the stored account\n"
    "  client-id <ID>                stores an optional Azure application Client ID\n"
    "  game <path>                   path to the game executable\n"
    "  (no command)                  interactive menu\n";

}  // namespace

std::string_view console_help_text() { return kHelp; }

namespace detail {

// Fails when the composition supplied no protector, since the stored account can be neither read
// nor written without one.
Result<platform::DataProtector*> Cli::protector() {
    auto& slot = context.services.protector;
    if (!slot) return fail("no protector for the stored account");
    return slot.get();
}

Status cli_save(Cli& cli) {
    if (cli.context.services.log) return home::save_config(cli.config, cli.data_dir, *cli.context.services.log);
    // With no shared log, a log over the environment's layout is made for this one save, so a note
    // written by the save still has somewhere to go.
    const home::Log log(home::Layout(cli.context.env), platform::utc_file_time_now);
    return home::save_config(cli.config, cli.data_dir, log);
}

}  // namespace detail

Result<int> run_cli(const std::vector<std::string>& args, home::Config& config, const fs::path& data_dir,
                    ConsoleContext& context) {
    Cli cli{config, data_dir, context};
    // For {"add", "x", "--online"}, command is "add" and rest is {"x", "--online"}; with no
    // arguments both are empty, and the empty command falls through to the unknown-command error.
    const std::string command = args.empty() ? std::string() : args.front();
    const Args rest = args.empty() ? Args() : Args(args).subspan(1);

    if (command == "help" || command == "-h" || command == "--help") {
        context.out << kHelp;
        return 0;
    }
    if (command == "list") return cli_list(cli);
    if (command == "add") return cli_add(cli, rest);
    if (command == "remove") return cli_remove(cli, rest);
    if (command == "play") return cli_play(cli, rest);
    if (command == "install") return cli_game_job(cli, game::GameJobMode::Install);
    if (command == "update-check") return cli_game_job(cli, game::GameJobMode::Check);
    if (command == "repair") return cli_game_job(cli, game::GameJobMode::Repair);
    if (command == "login") return cli_login(cli);
    if (command == "logout") return cli_logout(cli);
    if (command == "client-id") return cli_client_id(cli, rest);
    if (command == "game") return cli_game_path(cli, rest);

    // The usage text reaches out before the error is returned, so the caller sees both.
    context.out << kHelp;
    return fail("unknown command {}", command);
}

ConsoleServices console_services(const commands::Composition& world) {
    ConsoleServices services;
    // The closures capture these handles rather than world, so they do not refer back to world
    // itself.
    const auto launcher = world.launcher;
    const auto log = world.log;
    const auto game = world.game;
    services.run_game_job = [launcher, log, game](const home::Config& config, game::GameJobMode mode,
                                                  const game::ProgressSink& progress) {
        const game::GameJobConfig job =
            game::read_env_config(config.game_path.has_value(), mode, *log, *launcher, *game);
        return game::run_game_job(job, progress, game->clock);
    };
    services.configure_game_env = [launcher](platform::ProcessSpec& spec, const home::Config& config) {
        return game::configure_game_env(spec, config.settings, launcher->layout);
    };
    services.installed_release = [launcher, game] {
        return commands::installed_info(launcher->layout.game_dir(), game->release_key);
    };
    services.release_key = game->release_key;
    services.protector = world.protector;
    services.starter = world.processes;
    services.log = world.log;
    services.current_executable = launcher->current_executable;
    // world.sign_in is dereferenced, so it must be set; its services are copied into this object.
    services.sign_in = *world.sign_in;
    return services;
}

int run_console(std::vector<std::string> args, const commands::Composition& world, std::ostream& out,
                std::ostream& err) {
    const home::Layout& layout = world.launcher->layout;
    ConsoleContext context{out, world.launcher->env, console_services(world)};
    auto code = [&]() -> Result<int> {
        // A folder that cannot be made fails the command that needs it, with its own error; the
        // commands that need none (help, client-id to another folder, ...) still run.
        (void)home::ensure_data_dirs(layout);
        const fs::path data_dir = layout.data_dir();
        // Without a shared log, the load uses its overload that takes none.
        home::Config config = world.log ? home::load_config(data_dir, *world.log) : home::load_config(data_dir);
        return run_cli(args, config, data_dir, context);
    }();
    // Normal output is flushed before any error goes to err, so on a shared terminal the error
    // follows it.
    out.flush();
    if (code) return *code;
    err << code.error().display() << '\n';
    err.flush();
    return kFailureExitCode;
}

}  // namespace mv::console
