// Minecraft services (login with Xbox, profile, skins, capes, entitlements), the session server, the
// player lookup and the skin texture host.

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/fakes/auth_services.hpp"
#include "mv/fakes/png.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

// Other players the world knows by name: the friends of the player, whose skins the skin page can look up.
struct KnownPlayer {
    std::string name;
    std::string uuid;
    // Passed to fakes::skin_pixels, so each known player gets a generated skin of its own.
    std::uint8_t seed;
};

// Function-local static, built once on first use and shared by the setup, the session server and
// the name lookup.
const std::vector<KnownPlayer>& other_players() {
    static const std::vector<KnownPlayer> kPlayers{
        {"Marrow_Fox", "9a3c1e7b5d2f4a6c8e0b1d3f5a7c9e2b", 40},
        {"Lumen", "1f2e3d4c5b6a49788796a5b4c3d2e1f0", 90},
        {"Orbwalker", "7e6d5c4b3a29481706f5e4d3c2b1a098", 150},
    };
    return kPlayers;
}

// Stores a PNG under the hex SHA-256 of its bytes and returns that name, so identical images share
// one entry. Callers hold state.mutex.
std::string add_texture(WorldState& state, std::string png) {
    const std::string name = hex_encode(sha256(png));
    state.textures[name] = std::move(png);
    return name;
}

// Builds "<textures_base>/texture/<name>". textures_base is set at the start of serve_minecraft,
// before any route is registered.
std::string texture_url(const WorldState& state, std::string_view name) {
    return fmt::format("{}/texture/{}", state.textures_base, name);
}

// The profile as Minecraft services answer it, with the active skin and one cape. Under the state lock.
Json profile_json(const WorldState& state) {
    // Only the uuid, name, skin hash and slim flag come from state; the skin and cape ids are
    // fixed.
    const Player& p = state.player;
    return Json{{"id", p.uuid},
                {"name", p.name},
                {"skins", Json::array({Json{{"id", "6a6e65f5-0c2b-4a3f-9b8d-2f1e4c5d6a7b"},
                                            {"state", "ACTIVE"},
                                            {"url", texture_url(state, p.skin_hash)},
                                            {"textureKey", p.skin_hash},
                                            {"variant", p.slim ? "SLIM" : "CLASSIC"}}})},
                {"capes", Json::array({Json{{"id", "0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e"},
                                            {"state", "INACTIVE"},
                                            {"url", texture_url(state, p.skin_hash)},
                                            {"alias", "Migrator"}}})},
                {"profileActions", Json::object()}};
}

// The session server's profile with its textures property (base64 of the textures document).
Json session_profile(const WorldState& state, std::string_view uuid, std::string_view name, std::string_view skin,
                     bool slim) {
    // Only slim skins carry the model metadata; classic skins have none.
    Json skin_json = {{"url", texture_url(state, skin)}};
    if (slim) skin_json["metadata"] = Json{{"model", "slim"}};
    // The timestamp is a constant, so the same profile and skin encode to the same property value
    // on every request.
    const Json textures = {{"timestamp", 1767225600000LL},
                           {"profileId", std::string(uuid)},
                           {"profileName", std::string(name)},
                           {"textures", Json{{"SKIN", skin_json}}}};
    return Json{
        {"id", std::string(uuid)},
        {"name", std::string(name)},
        {"properties", Json::array({Json{{"name", "textures"}, {"value", base64_encode(to_compact_json(textures))}}})}};
}

// Accepts a token by prefix alone, the prefix login_with_xbox gives out; nothing records which
// tokens were issued.
bool known_access_token(std::string_view token) { return token.starts_with("world-mc-access-"); }

// The 401 body names the profile path even when it answers the skins or entitlements route.
Reply unauthorized() {
    return Reply::json(R"({"path":"/minecraft/profile","errorType":"UNAUTHORIZED","error":"UNAUTHORIZED",)"
                       R"("errorMessage":"The request requires user authentication"})",
                       401);
}

}  // namespace

// Generates the starting textures under the lock before registering any route, so every profile
// answer can point at a stored texture.
void serve_minecraft(MinecraftServers& servers, WorldState& state) {
    state.textures_base = servers.textures.base();
    // Filled once here and then copied into the session profile handler, which only reads it, so
    // it is read without the state lock.
    std::map<std::string, std::string> other_skins;  // uuid -> texture name
    {
        std::lock_guard lock(state.mutex);
        // The player starts with a 64x64 RGBA skin generated from seed 7.
        state.player.skin_hash = add_texture(state, fakes::rgba_png(64, 64, fakes::skin_pixels(64, 64, 7)));
        for (const auto& p : other_players())
            other_skins[p.uuid] = add_texture(state, fakes::rgba_png(64, 64, fakes::skin_pixels(64, 64, p.seed)));
    }

    auto& mc = servers.services;
    mc.on("POST", "/authentication/login_with_xbox", logged("MC_SERVICES", [&state](const RecordedRequest& r) {
              const Json body = json_body(r);
              // Only the presence of identityToken is checked, not its value.
              if (!body.is_object() || !body.contains("identityToken"))
                  return Reply::json(R"({"error":"BAD_REQUEST","errorMessage":"identityToken is missing"})", 400);
              std::lock_guard lock(state.mutex);
              // Each login gets a new id from state.next_id; the token is reported as lasting
              // 86400 seconds.
              return fakes::FakeMinecraftServices::login("world-mc-access-" + state.next_id("t"), 86400);
          }));
    mc.on("GET", "/minecraft/profile", logged("MC_SERVICES", [&state](const RecordedRequest& r) {
              if (!known_access_token(bearer(r))) return unauthorized();
              std::lock_guard lock(state.mutex);
              return json_reply(profile_json(state));
          }));
    mc.on("POST", "/minecraft/profile/skins", logged("MC_SERVICES", [&state](const RecordedRequest& r) {
              if (!known_access_token(bearer(r))) return unauthorized();
              // Picks the multipart parts by name; if a name repeats, the last part wins.
              const fakes::RecordedPart* file = nullptr;
              const fakes::RecordedPart* variant = nullptr;
              for (const auto& part : r.parts) {
                  if (part.name == "file") file = &part;
                  if (part.name == "variant") variant = &part;
              }
              // Only the PNG signature at the start is checked, not the image size.
              if (!file || !file->content.starts_with("\x89PNG"))
                  return Reply::json(R"({"error":"BAD_REQUEST","errorMessage":"The skin is not a PNG image."})", 400);
              std::lock_guard lock(state.mutex);
              state.player.skin_hash = add_texture(state, file->content);
              // Any variant other than "slim", or no variant part at all, makes the skin classic.
              state.player.slim = variant && variant->content == "slim";
              say(fmt::format("the player's skin changed ({})", state.player.slim ? "slim" : "classic"));
              return json_reply(profile_json(state));
          }));
    mc.on("GET", "/entitlements/mcstore", logged("MC_SERVICES", [](const RecordedRequest& r) {
              if (!known_access_token(bearer(r))) return unauthorized();
              return Reply::json(R"({"items":[{"name":"product_minecraft","signature":"world"},)"
                                 R"({"name":"game_minecraft","signature":"world"}],"signature":"world","keyId":"1"})");
          }));

    servers.session.on("POST", "/session/minecraft/join", logged("MC_SESSION", [&state](const RecordedRequest& r) {
                           const Json body = json_body(r);
                           auto text = [&](const char* key) {
                               return body.is_object() && body.contains(key) && body[key].is_string()
                                          ? body[key].get<std::string>()
                                          : std::string();
                           };
                           // Only the token is checked. The serverId is recorded in
                           // joined_server_ids, where the rest of the world can see which servers
                           // were joined.
                           if (!known_access_token(text("accessToken")))
                               return fakes::FakeSessionServer::forbidden("Invalid token");
                           std::lock_guard lock(state.mutex);
                           state.joined_server_ids.insert(text("serverId"));
                           return Reply::empty(204);
                       }));
    servers.session.on(
        "GET", "/session/minecraft/profile/*", logged("MC_SESSION", [&state, other_skins](const RecordedRequest& r) {
            // The uuid is everything after the last slash, taken as sent, so it must match the
            // stored form exactly.
            const std::string uuid = r.path.substr(r.path.rfind('/') + 1);
            std::lock_guard lock(state.mutex);
            if (uuid == state.player.uuid)
                return json_reply(
                    session_profile(state, uuid, state.player.name, state.player.skin_hash, state.player.slim));
            for (const auto& p : other_players())
                if (p.uuid == uuid)
                    return json_reply(session_profile(state, uuid, p.name, other_skins.at(uuid), false));
            // An unknown uuid answers 204 with no body.
            return Reply::empty(204);
        }));

    servers.mojang_api.on(
        "GET", "/users/profiles/minecraft/*", logged("MOJANG_API", [&state](const RecordedRequest& r) {
            // Names match case-insensitively, byte by byte, and the reply carries the stored
            // spelling, so a lower-case lookup returns the stored capitalization.
            const std::string name = r.path.substr(r.path.rfind('/') + 1);
            auto same = [&](std::string_view other) {
                return other.size() == name.size() &&
                       std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       });
            };
            std::lock_guard lock(state.mutex);
            if (same(state.player.name))
                return json_reply(Json{{"id", state.player.uuid}, {"name", state.player.name}});
            for (const auto& p : other_players())
                if (same(p.name)) return json_reply(Json{{"id", p.uuid}, {"name", p.name}});
            // The 404 message repeats the name as it was requested.
            return Reply::json(
                fmt::format(R"({{"path":"/users/profiles/minecraft/{}","errorMessage":"Couldn't find any )"
                            R"(profile with name {}"}})",
                            name, name),
                404);
        }));

    // Serves stored textures by hash name as image/png; an unknown name gets a plain-text 404.
    servers.textures.on("GET", "/texture/*", logged("TEXTURES", [&state](const RecordedRequest& r) {
                            const std::string name = r.path.substr(r.path.rfind('/') + 1);
                            std::lock_guard lock(state.mutex);
                            const auto it = state.textures.find(name);
                            if (it == state.textures.end()) return Reply::text("Not found", 404);
                            Reply png = Reply::bytes(it->second);
                            png.content_type = "image/png";
                            return png;
                        }));
}

}  // namespace mv::world
