// The nine skin commands. The three that only touch the library file answer at once; the other six
// read their arguments on a runtime worker and do all their file, network and image work in one job on
// the blocking pool, numbered like a runtime task so that a job that does not finish is told by its number.

#include "mv/commands/handlers.hpp"
#include "mv/skins/import_equip.hpp"
#include "mv/skins/library.hpp"
#include "mv/game/profiles.hpp"

namespace mv::commands {

using namespace skins;

namespace {

// The protector of the stored account is optional to the jobs: without one they act as if nobody
// were signed in.
SkinJobEnv job_env(const SkinNeeds& c) {
    return SkinJobEnv::of(c.get<SkinServices>(), c.get<state::AppState>().data_path, c.find<DataProtector>());
}

Result<Json> cards_json(Result<std::vector<SkinCard>> cards) {
    if (!cards) return std::unexpected(std::move(cards).error());
    return serialize_skin_cards(*cards);
}

}  // namespace

// ---- at once ----

Result<Json> skins_list(const StateContext& c, const CommandArgs&) {
    return serialize_skin_cards(list_skin_cards(c.get<state::AppState>().data_path));
}

Result<Json> skin_delete(const StateContext& c, const CommandArgs& args) {
    const std::string id = TRY(args.string("id"));
    return cards_json(delete_skin(c.get<state::AppState>().data_path, id));
}

Result<Json> skin_favorite(const StateContext& c, const CommandArgs& args) {
    const std::string id = TRY(args.string("id"));
    return cards_json(toggle_skin_favorite(c.get<state::AppState>().data_path, id));
}

// ---- as jobs ----

Result<CommandJob> skin_get(const SkinNeeds& c, const CommandArgs& args) {
    std::string name = TRY(args.string("name"));
    std::optional<std::string> uuid = TRY(args.opt_string("uuid"));
    return CommandJob([env = job_env(c), name = std::move(name), uuid = std::move(uuid)]() -> Result<Json> {
        const skins::SkinLookup found = TRY(
            skins::skin_of_name(env.lookup_env(), name, uuid ? std::optional<std::string_view>(*uuid) : std::nullopt));
        Json o = Json::object();
        o["name"] = found.name;
        o["uuid"] = found.uuid;
        o["slim"] = found.slim;
        o["data_url"] = found.data_url;
        return o;
    });
}

Result<CommandJob> skin_add_name(const SkinNeeds& c, const CommandArgs& args) {
    std::string name = TRY(args.string("name"));
    return CommandJob(
        [env = job_env(c), name = std::move(name)] { return cards_json(skin_add_name_blocking(env, name)); });
}

Result<CommandJob> skin_add_url(const SkinNeeds& c, const CommandArgs& args) {
    std::string url = TRY(args.string("url"));
    return CommandJob([env = job_env(c), url = std::move(url)] { return cards_json(skin_add_url_blocking(env, url)); });
}

Result<CommandJob> skin_add_file(const SkinNeeds& c, const CommandArgs& args) {
    std::string file_name = TRY(args.string("fileName"));
    std::string data_url = TRY(args.string("dataUrl"));
    return CommandJob([env = job_env(c), file_name = std::move(file_name), data_url = std::move(data_url)] {
        return cards_json(skin_add_file_blocking(env, file_name, data_url));
    });
}

Result<CommandJob> skin_import_current(const SkinNeeds& c, const CommandArgs& args) {
    std::string name = TRY(args.string("name"));
    std::optional<std::string> uuid = TRY(args.opt_string("uuid"));
    const bool online = TRY(args.boolean("online"));
    return CommandJob([env = job_env(c), name = std::move(name), uuid = std::move(uuid), online] {
        return cards_json(skin_import_current_blocking(
            env, name, uuid ? std::optional<std::string_view>(*uuid) : std::nullopt, online));
    });
}

Result<CommandJob> skin_equip(const SkinNeeds& c, const CommandArgs& args) {
    std::string id = TRY(args.string("id"));
    const bool online = game::active_profile_online(state::snapshot_config(c.get<state::AppState>()));
    return CommandJob(
        [env = job_env(c), id = std::move(id), online] { return cards_json(skin_equip_blocking(env, id, online)); });
}

}  // namespace mv::commands
