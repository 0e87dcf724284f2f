#pragma once
// How the command line chooses between the windowed launcher and the console tool.

#include <string>
#include <string_view>
#include <vector>

namespace mv::launcher {

inline constexpr std::string_view kRelaunchedArg = "--relaunched";

struct EntryArgs {
    bool relaunched = false;        // the first argument was exactly "--relaunched" (and is gone)
    std::vector<std::string> args;  // what the console tool gets
    bool console_mode() const { return !args.empty(); }
};

// `args` without the program name.
EntryArgs parse_entry_args(std::vector<std::string> args);

// One attempt at the single-instance lock, or fifty after a relaunch (the old launcher may still hold it).
int single_instance_attempts(bool relaunched);

}  // namespace mv::launcher
