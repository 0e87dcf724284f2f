#pragma once
// The console tool's commands, one function each, on the loaded configuration.

#include <filesystem>
#include <span>
#include <string>

#include "mv/common/error.hpp"
#include "mv/home/config.hpp"
#include "mv/console/console.hpp"

namespace mv::console::detail {

// The arguments after the command's name.
using Args = std::span<const std::string>;

struct Cli {
    home::Config& config;
    const std::filesystem::path& data_dir;
    ConsoleContext& context;

    std::ostream& out() { return context.out; }
    // The protector of the stored refresh token, made on first use.
    Result<platform::DataProtector*> protector();
};

Result<int> cli_list(Cli& cli);
Result<int> cli_add(Cli& cli, Args args);
Result<int> cli_remove(Cli& cli, Args args);
Result<int> cli_client_id(Cli& cli, Args args);
Result<int> cli_game_path(Cli& cli, Args args);
Result<int> cli_login(Cli& cli);
Result<int> cli_logout(Cli& cli);
Result<int> cli_game_job(Cli& cli, game::GameJobMode mode);
Result<int> cli_play(Cli& cli, Args args);

// Saves launcher.json; the console writes no log lines of its own, but a damaged file set aside is noted
// by the save itself.
Status cli_save(Cli& cli);

}  // namespace mv::console::detail
