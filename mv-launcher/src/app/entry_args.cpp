/*
 * Strips a leading relaunch marker from the arguments, noting that it was present, and gives a
 * relaunched start more attempts than a first one.
 */
#include "mv/launcher/app/entry_args.hpp"

namespace mv::launcher {

EntryArgs parse_entry_args(std::vector<std::string> args) {
    EntryArgs out;
    // Only the first argument is checked; the same text later on stays among the arguments.
    if (!args.empty() && args.front() == kRelaunchedArg) {
        out.relaunched = true;
        args.erase(args.begin());
    }
    out.args = std::move(args);
    return out;
}

int single_instance_attempts(bool relaunched) { return relaunched ? 50 : 1; }

}  // namespace mv::launcher
