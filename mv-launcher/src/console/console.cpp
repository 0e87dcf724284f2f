/*
 * Runs the command-line interface. run_console makes sure the data folders exist and loads the
 * config, then run_cli sends the first argument to one console_detail handler together with the
 * remaining arguments. Cli bundles the config, the data folder and the context so that handlers
 * share them. Its protector is created lazily and cached in the context's services. A failed
 * command prints its display text to the error stream and becomes exit code 2.
 */
#include <fmt/format.h>

#include "console_commands.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/platform/clock.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;
using namespace console_detail;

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

// Gives other code the same text that "help" prints and that is printed after an unknown command.
std::string_view console_help_text() { return kHelp; }

namespace console_detail {

Result<platform::DataProtector*> Cli::protector() {
    // The slot lives in the shared services, so the first call creates the protector and later
    // calls reuse it.
    auto& slot = context.services.protector;
    if (!slot) {
#ifdef _WIN32
        // On Windows a DpapiProtector is made without a key file. Elsewhere the key file path is
        // resolved from the environment first; if that fails, the function returns before the slot
        // is set, so the next call tries again.
        slot = std::make_shared<platform::DpapiProtector>();
#else
        auto key_file = TRY(platform::default_protection_key_file(context.env));
        slot = std::make_shared<platform::UserKeyProtector>(std::move(key_file));
#endif
    }
    return slot.get();
}

Status cli_save(Cli& cli) {
    // Builds a short-lived log for this one save, using the environment's layout and the UTC
    // clock.
    const home::Log log(home::Layout(cli.context.env), platform::utc_file_time_now);
    return home::save_config(cli.config, cli.data_dir, log);
}

}  // namespace console_detail

Result<int> run_cli(const std::vector<std::string>& args, home::Config& config, const fs::path& data_dir,
                    ConsoleContext& context) {
    Cli cli{config, data_dir, context};
    // No arguments give an empty command, which matches nothing and falls through to help plus an
    // error.
    const std::string command = args.empty() ? std::string() : args.front();
    // Drops the command word. For example, ["add","x","--server","h:p"] passes
    // ["x","--server","h:p"] on to the handler.
    const Args rest = args.empty() ? Args() : Args(args).subspan(1);

    if (command == "help" || command == "-h" || command == "--help") {
        context.out << kHelp;
        return 0;
    }
    if (command == "list") return cli_list(cli);
    if (command == "add") return cli_add(cli, rest);
    if (command == "remove") return cli_remove(cli, rest);
    if (command == "play") return cli_play(cli, rest);
    if (command == "install") return cli_game_job(cli, release::GameJobMode::Install);
    if (command == "update-check") return cli_game_job(cli, release::GameJobMode::Check);
    if (command == "repair") return cli_game_job(cli, release::GameJobMode::Repair);
    if (command == "login") return cli_login(cli);
    if (command == "logout") return cli_logout(cli);
    if (command == "client-id") return cli_client_id(cli, rest);
    if (command == "game") return cli_game_path(cli, rest);

    // Help goes to the output stream first; the error returned next is printed by run_console to
    // the error stream.
    context.out << kHelp;
    return fail("unknown command {}", command);
}

int run_console(std::vector<std::string> args, std::ostream& out, std::ostream& err, platform::EnvReader env,
                ConsoleServices services) {
    const home::Layout layout(env);
    ConsoleContext context{out, std::move(env), std::move(services)};
    auto code = [&]() -> Result<int> {
        // The folders must exist before the config is loaded. If that fails, the command is
        // skipped and the result is exit code 2.
        TRY(home::ensure_data_dirs(layout));
        const fs::path data_dir = layout.data_dir();
        home::Config config = home::load_config(data_dir);
        // Duplicate offline profiles are removed in memory before any command sees the config.
        home::remove_duplicate_offline_profiles(config);
        return run_cli(args, config, data_dir, context);
    }();
    // Output is flushed on both paths before the exit code is chosen.
    out.flush();
    if (code) return *code;
    err << code.error().display() << '\n';
    err.flush();
    // Any error, including an unknown command, maps to code 2. A successful command returns the
    // handler's own code.
    return 2;
}

}  // namespace mv::launcher
