/*
 * Profile commands. Upsert, delete and activate each apply a game:: rule to the configuration
 * through change_config. Upsert and delete answer with the saved profile list in stored order,
 * while activate answers null.
 */
#include "mv/commands/handlers.hpp"
#include "mv/game/profiles.hpp"

namespace mv::commands {

namespace {

Json profile_list_json(const home::Config& config) {
    Json list = Json::array();
    for (const auto& p : config.profiles) list.push_back(home::profile_to_json(p));
    return list;
}

}  // namespace

Result<Json> profile_upsert(const ConfigContext& c, const CommandArgs& args) {
    home::Profile profile = TRY(args.record("profile", home::profile_from_json));
    const std::optional<std::string> previous = TRY(args.opt_string("previous"));
    // The change runs under the configuration's change lock, on a fresh copy, and saves only when it
    // passes.
    const home::Config saved = TRY(
        change_config(c, [&](home::Config& config) { return game::apply_profile_upsert(config, profile, previous); }));
    // The list is built from the configuration that was saved, so the page sees what was stored.
    return profile_list_json(saved);
}

Result<Json> profile_delete(const ConfigContext& c, const CommandArgs& args) {
    const std::string name = TRY(args.string("name"));
    const home::Config saved =
        TRY(change_config(c, [&](home::Config& config) { return game::apply_profile_delete(config, name); }));
    return profile_list_json(saved);
}

Result<Json> profile_activate(const ConfigContext& c, const CommandArgs& args) {
    const std::string name = TRY(args.string("name"));
    TRY(change_config(c, [&](home::Config& config) { return game::apply_profile_activate(config, name); }));
    return Json();
}

}  // namespace mv::commands
