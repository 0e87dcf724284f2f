#pragma once
// The console tool: the same executable started with arguments.

#include <string>
#include <vector>

namespace mv::launcher {

// Runs the tool with the arguments left after the program name and a leading "--relaunched"; answers
// the process's exit code.
int run_console(std::vector<std::string> args);

}  // namespace mv::launcher
