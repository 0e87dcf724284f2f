// The maker's friends and cosmetics service for one player: a registered identity per social secret,
// friends who are online (one of them on a server), an invitation waiting, conversations in which friends
// answer, the account link, and a small cape catalogue with one cape to claim.

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/fakes/png.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

// Someone the world knows besides the player; server is empty when they are not on one.
struct Person {
    std::string uuid;
    std::string name;
    bool online = false;
    std::string server;
};

// available lets a cape be selected without being claimed. claim_from and claim_until are only
// reported; the claim route does not check them.
struct Cape {
    std::string id;
    std::string name;
    std::string asset;
    bool claimable = false;
    bool claimed = false;
    bool available = false;
    std::optional<std::int64_t> claim_from;
    std::optional<std::int64_t> claim_until;
};

struct Message {
    std::uint64_t id;
    std::string sender;
    std::string body;
};

// All state of the service, guarded by mutex, which the route wrapper holds for the whole of each
// request.
struct Social {
    std::mutex mutex;
    std::map<std::string, std::string> sessions;  // token -> uuid
    std::map<std::string, std::string> names;     // uuid -> registered name
    std::vector<Person> people;                   // everyone the world knows besides the player
    std::vector<std::string> friends{}, incoming{}, outgoing{}, ignored{};
    std::map<std::string, std::vector<Message>> conversations;  // peer -> messages
    std::uint64_t next_message = 0;
    // Challenges that have been handed out and not yet used.
    std::set<std::string> challenges;
    std::vector<Cape> capes;
    std::string selection_mode = "mojang";
    std::string selection_cape;
    // Feeds both session tokens and challenges, so each value is issued once.
    std::uint64_t counter = 0;

    // Returns a pointer into people, which is filled once at setup and not resized afterwards.
    const Person* person(std::string_view uuid) const {
        for (const auto& p : people)
            if (p.uuid == uuid) return &p;
        return nullptr;
    }
    Json person_json(const std::string& uuid) const {
        const Person* p = person(uuid);
        // An unknown uuid still yields an entry, named Player and offline.
        return Json{{"uuid", uuid},
                    {"name", p ? p->name : std::string("Player")},
                    {"online", p && p->online},
                    {"server", p ? p->server : std::string()}};
    }
    Json list_json(const std::string& me) const {
        auto list = [&](const std::vector<std::string>& uuids) {
            Json out = Json::array();
            for (const auto& u : uuids) out.push_back(person_json(u));
            return out;
        };
        const auto name = names.find(me);
        // The caller's name comes from the identity they registered, or is Player.
        return Json{{"profile", Json{{"uuid", me}, {"name", name == names.end() ? "Player" : name->second}}},
                    {"friends", list(friends)},
                    {"incoming", list(incoming)},
                    {"outgoing", list(outgoing)},
                    {"ignored", list(ignored)}};
    }
    Json catalogue_json() const {
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        Json capes_json = Json::array();
        for (const auto& c : capes) {
            // A claimed cape is reported as no longer claimable and as available, whatever its
            // stored flags say.
            capes_json.push_back(Json{{"id", c.id},
                                      {"name", c.name},
                                      {"asset", c.asset},
                                      {"layout", "minecraft"},
                                      {"width", 64},
                                      {"height", 32},
                                      {"claimable", c.claimable && !c.claimed},
                                      {"claimed", c.claimed},
                                      {"available", c.available || c.claimed},
                                      {"public", true},
                                      {"claimFrom", c.claim_from ? Json(*c.claim_from) : Json(nullptr)},
                                      {"claimUntil", c.claim_until ? Json(*c.claim_until) : Json(nullptr)}});
        }
        Json selection = {{"mode", selection_mode}};
        // capeId appears only in custom mode.
        if (selection_mode == "custom") selection["capeId"] = selection_cape;
        return Json{{"now", now}, {"selection", selection}, {"capes", capes_json}};
    }
};

void erase(std::vector<std::string>& list, const std::string& uuid) { std::erase(list, uuid); }
bool has(const std::vector<std::string>& list, const std::string& uuid) {
    return std::find(list.begin(), list.end(), uuid) != list.end();
}

std::string text_member(const Json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                           : std::string();
}

// A cape texture in the standard 64 × 32 layout, in two colours.
std::string cape_png(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(64 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = &px[static_cast<std::size_t>(y * 64 + x) * 4];
            // Alternates 4 × 4 cells, with the off cells at half brightness, so red 220 becomes
            // 110.
            const bool stripe = ((x / 4) + (y / 4)) % 2 == 0;
            p[0] = stripe ? r : static_cast<std::uint8_t>(r / 2);
            p[1] = stripe ? g : static_cast<std::uint8_t>(g / 2);
            p[2] = stripe ? b : static_cast<std::uint8_t>(b / 2);
            p[3] = 255;
        }
    return fakes::rgba_png(64, 32, px);
}

// Canned answers a friend sends back after each message, picked by message id.
const char* kReplies[] = {"Hey! Want to join me?", "On my way.", "Nice build.", "gg"};

}  // namespace

void serve_friends(FakeServer& friends, FakeServer& content, WorldState& state, const std::string& friend_server) {
    auto social = std::make_shared<Social>();
    // Fixed people: the first two are friends and online, and the first is playing on
    // friend_server; the third has a pending invitation.
    social->people = {{"9a3c1e7b5d2f4a6c8e0b1d3f5a7c9e2b", "Marrow_Fox", true, friend_server},
                      {"1f2e3d4c5b6a49788796a5b4c3d2e1f0", "Lumen", true, ""},
                      {"7e6d5c4b3a29481706f5e4d3c2b1a098", "Orbwalker", false, ""},
                      {"3b4c5d6e7f8091a2b3c4d5e6f7a8b9c0", "Quillfeather", false, ""}};
    social->friends = {social->people[0].uuid, social->people[1].uuid};
    social->incoming = {social->people[2].uuid};
    // One conversation is seeded with message 1, so new messages are numbered from 2.
    social->conversations[social->people[0].uuid] = {{1, social->people[0].uuid, "Server's up, come say hi."}};
    social->next_message = 1;

    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    struct CapeSpec {
        std::string id, name;
        std::uint8_t r, g, b;
        bool claimable, claimed;
        std::optional<std::int64_t> from, until;
    };
    // Three capes. One is already claimed. One is claimable now, with a window from an hour ago to
    // 14 days ahead. One is neither claimable nor claimed, with a window starting in 7 days.
    for (const auto& spec : {CapeSpec{"ember", "Ember", 220, 90, 40, false, true, {}, {}},
                             CapeSpec{"dawn", "Dawn Watch", 250, 200, 90, true, false, now - 3600, now + 14 * 86400},
                             CapeSpec{"tide", "Tide", 40, 120, 220, false, false, now + 7 * 86400, now + 21 * 86400}}) {
        const std::string png = cape_png(spec.r, spec.g, spec.b);
        const std::string digest = hex_encode(sha256(png));
        // The texture's route is named by its SHA-256 digest, so the asset URL changes whenever
        // the texture does.
        content.on("GET", fmt::format("/cosmetics/capes/{}.png", digest),
                   logged("CONTENT", [png](const RecordedRequest&) {
                       Reply r = Reply::bytes(png);
                       r.content_type = "image/png";
                       return r;
                   }));
        // available starts out equal to claimed.
        social->capes.push_back({spec.id, spec.name, fmt::format("{}/cosmetics/capes/{}.png", content.base(), digest),
                                 spec.claimable, spec.claimed, spec.claimed, spec.from, spec.until});
    }

    // A route of the service; a session route answers only a known session token and learns whose it is.
    enum class Access { Open, Session };
    // Every route is wrapped in logged and takes the Social lock. social is held by a shared
    // pointer, so it lives as long as the handlers.
    auto on = [&friends, social](std::string method, std::string path, Access access,
                                 std::function<Reply(Social&, const std::string& me, const RecordedRequest&)> h) {
        const bool needs_session = access == Access::Session;
        friends.on(std::move(method), std::move(path),
                   logged("FRIENDS", [s = social, h = std::move(h), needs_session](const RecordedRequest& r) {
                       std::lock_guard lock(s->mutex);
                       std::string me;
                       if (needs_session) {
                           // A missing Authorization header gives an empty token, which no session
                           // has, so it also gets 401.
                           const auto it = s->sessions.find(bearer(r));
                           if (it == s->sessions.end())
                               return error_reply(401, "LOGIN_REQUIRED", "The session has ended.");
                           // me is the uuid of an identity session, or "link" for a link session.
                           me = it->second;
                       }
                       return h(*s, me, r);
                   }));
    };

    on("POST", "/api/friends/identity", Access::Open, [](Social& s, const std::string&, const RecordedRequest& r) {
        const Json body = json_body(r);
        const std::string secret = text_member(body, "secret");
        const std::string name = text_member(body, "name");
        // A secret of fewer than 16 characters is refused; a missing name is stored as empty.
        if (secret.size() < 16) return error_reply(400, "SOCIAL_IDENTITY_INVALID", "The identity is not valid.");
        // The uuid is the first 32 hex digits of the secret's digest, so the same secret always
        // maps to the same uuid. Each call still mints a new token, and earlier tokens stay valid.
        const std::string uuid = hex_encode(sha256(secret)).substr(0, 32);
        s.names[uuid] = name;
        const std::string token = fmt::format("world-friends-{}", ++s.counter);
        s.sessions[token] = uuid;
        say(fmt::format("friends: {} connected", name));
        return json_reply(
            Json{{"ok", true}, {"sessionToken", token}, {"profile", Json{{"uuid", uuid}, {"name", name}}}});
    });
    on("DELETE", "/api/friends/session", Access::Open, [](Social& s, const std::string&, const RecordedRequest& r) {
        // Access is open, so an unknown or missing token still gets 204.
        s.sessions.erase(bearer(r));
        return Reply::empty(204);
    });
    on("GET", "/api/friends", Access::Session,
       [](Social& s, const std::string& me, const RecordedRequest&) { return json_reply(s.list_json(me)); });
    on("POST", "/api/friends/presence", Access::Session, [](Social&, const std::string&, const RecordedRequest&) {
        return json_reply(Json{{"ok", true}});
    });
    on("GET", "/api/friends/lookup", Access::Session, [](Social& s, const std::string&, const RecordedRequest& r) {
        const std::string name = r.param("name").value_or("");
        // Only the fixed people are searched, by exact uuid or by name ignoring case; registered
        // players are not found.
        for (const auto& p : s.people) {
            if (p.uuid == name ||
                std::equal(p.name.begin(), p.name.end(), name.begin(), name.end(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                }))
                return json_reply(Json{{"uuid", p.uuid}, {"name", p.name}});
        }
        return error_reply(404, "PLAYER_NOT_REGISTERED", "This player has not connected to Friends yet.");
    });
    on("POST", "/api/friends/action", Access::Session, [](Social& s, const std::string&, const RecordedRequest& r) {
        const Json body = json_body(r);
        const std::string action = text_member(body, "action");
        const std::string target = text_member(body, "target");
        // Every action needs a known person as its target, and this is checked before the action
        // name.
        if (!s.person(target)) return error_reply(404, "PLAYER_UNAVAILABLE", "This player is unavailable.");
        if (action == "request") {
            // Requesting someone whose invitation is pending makes them a friend at once; a
            // repeated request adds nothing.
            if (has(s.incoming, target)) {
                erase(s.incoming, target);
                s.friends.push_back(target);
            } else if (!has(s.friends, target) && !has(s.outgoing, target)) {
                s.outgoing.push_back(target);
            }
        } else if (action == "accept") {
            if (!has(s.incoming, target)) return error_reply(409, "REQUEST_NOT_FOUND", "There is no such invitation.");
            erase(s.incoming, target);
            s.friends.push_back(target);
        } else if (action == "reject") {
            erase(s.incoming, target);
            erase(s.outgoing, target);
        } else if (action == "remove") {
            erase(s.friends, target);
        } else if (action == "ignore") {
            erase(s.friends, target);
            erase(s.incoming, target);
            erase(s.outgoing, target);
            // Ignoring someone first removes them from every other list.
            if (!has(s.ignored, target)) s.ignored.push_back(target);
        } else if (action == "unignore") {
            erase(s.ignored, target);
        } else if (action == "message") {
            if (!has(s.friends, target))
                return error_reply(403, "FRIEND_REQUIRED", "You can send messages to friends only.");
            const std::string text = text_member(body, "message");
            auto& conversation = s.conversations[target];
            // The player's message is stored under the placeholder sender me, followed by the
            // friend's reply. With next_message at 1, they take ids 2 and 3, and the reply is
            // kReplies[3 % 4], the last one.
            conversation.push_back({++s.next_message, "me", text});
            conversation.push_back({++s.next_message, target, kReplies[s.next_message % std::size(kReplies)]});
        } else {
            return error_reply(400, "INVALID_ACTION", "Unknown action.");
        }
        return json_reply(Json{{"ok", true}});
    });
    on("GET", "/api/friends/messages", Access::Session, [](Social& s, const std::string& me, const RecordedRequest& r) {
        Json out = Json::array();
        // Looking up an unknown peer inserts an empty conversation and returns no messages; the me
        // placeholder is replaced by the caller's uuid.
        for (const auto& m : s.conversations[r.param("peer").value_or("")])
            out.push_back(Json{{"id", m.id}, {"sender", m.sender == "me" ? me : m.sender}, {"body", m.body}});
        return json_reply(Json{{"messages", out}});
    });
    on("POST", "/api/friends/challenge", Access::Open, [](Social& s, const std::string&, const RecordedRequest&) {
        // 40 hex digits from the digest of a counter value, unique per call.
        const std::string challenge = hex_encode(sha256(fmt::format("challenge {}", ++s.counter))).substr(0, 40);
        s.challenges.insert(challenge);
        return json_reply(Json{{"challenge", challenge}});
    });
    on("POST", "/api/friends/session", Access::Open, [&state](Social& s, const std::string&, const RecordedRequest& r) {
        const std::string challenge = text_member(json_body(r), "challenge");
        bool joined = false;
        {
            // The world state's mutex is taken while the Social mutex is already held.
            std::lock_guard lock(state.mutex);
            joined = state.joined_server_ids.contains(challenge);
        }
        // The challenge is erased before joined is checked, so a failed attempt still uses it up.
        if (!s.challenges.erase(challenge) || !joined)
            return error_reply(403, "MICROSOFT_LOGIN_REQUIRED", "The Minecraft account did not join.");
        const std::string token = fmt::format("world-link-{}", ++s.counter);
        // A link token maps to "link" rather than to a player uuid.
        s.sessions[token] = "link";
        return json_reply(Json{{"sessionToken", token}});
    });
    on("POST", "/api/friends/avatar", Access::Session, [](Social&, const std::string&, const RecordedRequest&) {
        say("friends: the Minecraft account is linked");
        return json_reply(Json{{"ok", true}});
    });

    // The catalogue is open, so it can be read without a session.
    on("GET", "/api/cosmetics", Access::Open,
       [](Social& s, const std::string&, const RecordedRequest&) { return json_reply(s.catalogue_json()); });
    on("POST", "/api/cosmetics/claim", Access::Session, [](Social& s, const std::string&, const RecordedRequest& r) {
        const std::string id = text_member(json_body(r), "capeId");
        for (auto& c : s.capes) {
            if (c.id != id) continue;
            // Only the claimable flag is checked, so claiming a cape that is already claimed
            // succeeds again.
            if (!c.claimable) return error_reply(409, "CAPE_CLAIM_CLOSED", "This cape cannot be claimed now.");
            c.claimed = true;
            return json_reply(Json{{"ok", true}});
        }
        return error_reply(404, "CAPE_UNAVAILABLE", "No such cape.");
    });
    on("POST", "/api/cosmetics/selection", Access::Session,
       [](Social& s, const std::string&, const RecordedRequest& r) {
           const std::string selection = text_member(json_body(r), "selection");
           // The two named modes need no cape; any other value is taken as a cape id.
           if (selection == "mojang" || selection == "hidden") {
               s.selection_mode = selection;
               return json_reply(s.catalogue_json());
           }
           for (const auto& c : s.capes) {
               if (c.id != selection) continue;
               // A custom cape must be claimed or available; the reply is the updated catalogue.
               if (!c.claimed && !c.available) return error_reply(403, "CAPE_UNAVAILABLE", "This cape is not yours.");
               s.selection_mode = "custom";
               s.selection_cape = selection;
               return json_reply(s.catalogue_json());
           }
           return error_reply(404, "CAPE_UNAVAILABLE", "No such cape.");
       });
}

}  // namespace mv::world
