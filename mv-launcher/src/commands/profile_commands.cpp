/*
 * Answers the profile commands by editing the configuration through update_app_config with the
 * apply_profile_* rules. Arguments are read and checked first, then the app state and the log are
 * looked up. upsert and delete answer with the saved profile list, and activate answers null.
 */
#include "state_lookup.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/profiles.hpp"
#include "mv/launcher/commands/respond.hpp"

namespace mv::launcher {

namespace {

// Keeps the order of config.profiles.
Json profile_list_json(const home::Config& config) {
    Json list = Json::array();
    for (const auto& p : config.profiles) list.push_back(home::profile_to_json(p));
    return list;
}

}  // namespace

void profile_upsert(CommandRequest& request) {
    auto profile = command_arg_record(request, "profile_upsert", "profile", home::profile_from_json);
    if (!profile) return respond_error(request, profile.error());
    // Read only after the profile record parsed, so a bad profile is reported ahead of a bad
    // previous.
    auto previous = command_arg_opt_string(request, "profile_upsert", "previous");
    if (!previous) return respond_error(request, previous.error());
    AppState* state = command_app_state(request, "profile_upsert");
    if (!state) return;
    const home::Log* log = command_log(request, "profile_upsert");
    if (!log) return;
    // The change runs under the configuration's change lock, on a fresh copy, and saves only when it
    // passes.
    auto saved = update_app_config(*state, *log, [&](home::Config& config) {
        // The lambda captures the parsed arguments by reference; this is sound because
        // update_app_config runs it before this function returns.
        return apply_profile_upsert(config, *profile, *previous);
    });
    if (!saved) return respond_error(request, saved.error());
    // The list comes from the configuration update_app_config hands back, not from a fresh read.
    respond_with_json(request, profile_list_json(*saved));
}

void profile_delete(CommandRequest& request) {
    auto name = command_arg_string(request, "profile_delete", "name");
    if (!name) return respond_error(request, name.error());
    AppState* state = command_app_state(request, "profile_delete");
    if (!state) return;
    const home::Log* log = command_log(request, "profile_delete");
    if (!log) return;
    auto saved = update_app_config(*state, *log,
                                   [&](home::Config& config) { return apply_profile_delete(config, *name); });
    if (!saved) return respond_error(request, saved.error());
    respond_with_json(request, profile_list_json(*saved));
}

void profile_activate(CommandRequest& request) {
    auto name = command_arg_string(request, "profile_activate", "name");
    if (!name) return respond_error(request, name.error());
    AppState* state = command_app_state(request, "profile_activate");
    if (!state) return;
    const home::Log* log = command_log(request, "profile_activate");
    if (!log) return;
    auto saved = update_app_config(*state, *log,
                                   [&](home::Config& config) { return apply_profile_activate(config, *name); });
    if (!saved) return respond_error(request, saved.error());
    // Activation answers only success or error, not the list.
    respond_with_json(request, std::nullopt);
}

}  // namespace mv::launcher
