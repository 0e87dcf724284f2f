#pragma once
// What `env` does with what a script's first line gives it ("#!/usr/bin/env name", "#!/usr/bin/env -S ..."):
// which program it starts, with which environment and in which folder, read as GNU env reads its arguments.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mv/common/error.hpp"

namespace mv::platform::detail {

struct EnvStart {
    // As env hands it to execvp: looked up along PATH when it holds no slash.
    std::string command;
    // NAME=value entries, as the command gets them (-i, -u, NAME=value applied).
    std::vector<std::string> environment;
    // The working folder the command starts in (-C applied).
    std::filesystem::path folder;
    // What the command is given after its name, as far as it is known: the last is the script's name.
    std::vector<std::string> arguments;
    // Every word env made of its -S strings, as it made them.
    std::vector<std::string> split_words;
};

// `argument` is what the kernel passes after env's name (the rest of the first line, if any), `script` the
// script's name after it; what follows those (the program's own arguments) is not known here, so a line
// whose options reach into it is refused, as is anything env would refuse or that a newer env may read
// otherwise (an option this one does not know).
Result<EnvStart> env_start(const std::optional<std::string>& argument, const std::string& script,
                           std::vector<std::string> environment, std::filesystem::path folder);

// The same for an env that another env starts: `arguments` are what it is given after its name, as far as
// they are known (EnvStart::arguments), the last the script's name.
Result<EnvStart> env_start(std::vector<std::string> arguments, std::vector<std::string> environment,
                           std::filesystem::path folder);

// The value of `name` in NAME=value entries.
std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name);

}  // namespace mv::platform::detail
