// The maker's hosting dashboard as the world plays it: the dashboard's site (a sign-in form that sets the
// dashboard's session cookie, the dashboard page, the pages that try to leave), and the launcher API
// behind it with one rented server (power, console, files, names) for the player, plans, engines and the
// service's documents.

#include <fmt/format.h>

#include "mv/fakes/dashboard_site.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

// Every API route is registered under this prefix. Handlers receive the request path with exactly
// kApi.size() characters cut off, so "/dashboard/api/launcher/v1/servers/srv-kestrel" reaches them
// as "servers/srv-kestrel".
constexpr std::string_view kApi = "/dashboard/api/launcher/v1/";

// One rented server as the API keeps it. The defaults make up the single server the world starts
// with, and the handlers below change these fields in place.
struct HostedServer {
    std::string id = "srv-kestrel";
    std::string name = "Kestrel's Survival";
    std::string description = "A small world for friends.";
    std::string status = "running";
    std::string subdomain = "kestrel";
    // Raised by one on each identity change, so after one slug change the server reports 4.
    std::uint64_t identity_revision = 3;
    std::vector<std::string> console{"[12:00:01] Starting minecraft server version 26.3",
                                     "[12:00:04] Preparing level \"world\"",
                                     "[12:00:09] Done (5.012s)! For help, type \"help\""};
    // Files are a flat map from absolute path to content. Directories exist only as path prefixes,
    // which file_list derives, and std::map keeps the paths sorted, so listings come out in path
    // order.
    std::map<std::string, std::string> files{{"/server.properties", "motd=Kestrel's Survival\nmax-players=10\n"},
                                             {"/whitelist.json", "[]\n"},
                                             {"/plugins/readme.txt", "Plugins go here.\n"}};
};

// All API state, shared by every route through one shared_ptr and guarded by mutex. The route
// wrapper takes the lock before any handler runs, so handlers use the fields without locking
// again.
struct Hosting {
    std::mutex mutex;
    // Session tokens handed out by POST session; Session routes look up the request's bearer token
    // in this set.
    std::set<std::string> sessions;
    // Becomes true on legal/accept and stays true for the life of the world. It is one flag for
    // all sessions, not one per token.
    bool consent_given = false;
    std::vector<HostedServer> servers{HostedServer{}};
    // One counter feeds both session tokens and quote ids, so no value repeats within a run: the
    // first session is world-hosting-1, and a quote after it is quote-2.
    std::uint64_t counter = 0;

    // Linear search by id. The pointer points into servers and is valid only until servers
    // changes, as it does in the DELETE route's erase_if.
    HostedServer* server(std::string_view id) {
        for (auto& s : servers)
            if (s.id == id) return &s;
        return nullptr;
    }
};

// Only the HostedServer fields vary; plan, memory, software and expiry are fixed. The address is
// built from the subdomain, so an identity change also changes the address.
Json server_json(const HostedServer& s) {
    return Json{{"id", s.id},
                {"name", s.name},
                {"description", s.description},
                {"status", s.status},
                {"address", fmt::format("{}.orbenna.gg", s.subdomain)},
                {"subdomain", s.subdomain},
                {"identityRevision", s.identity_revision},
                {"plan", "Stone"},
                {"memoryMb", 4096},
                {"software", "paper"},
                {"version", std::string(kMinecraftVersion)},
                {"expiresAt", "2026-12-31T23:59:59Z"}};
}

// Lists the direct children of dir by cutting each matching path after dir and keeping the part up
// to the next slash. For example, "/plugins" becomes "/plugins/", and "/plugins/readme.txt" yields
// "readme.txt", a file with its byte size. Listing "/" gives "plugins" (a directory, size 0),
// "server.properties" and "whitelist.json".
Json file_list(const HostedServer& s, std::string dir) {
    if (!dir.ends_with('/')) dir += '/';
    Json out = Json::array();
    std::set<std::string> seen;
    for (const auto& [path, content] : s.files) {
        if (!path.starts_with(dir)) continue;
        const std::string rest = path.substr(dir.size());
        const auto slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        // Several files in one subdirectory produce the same name; only the first is kept, so each
        // directory appears once.
        if (!seen.insert(name).second) continue;
        const bool is_dir = slash != std::string::npos;
        out.push_back(
            Json{{"name", name}, {"path", dir + name}, {"isDirectory", is_dir}, {"size", is_dir ? 0 : content.size()}});
    }
    return Json{{"path", dir}, {"files", out}};
}

// Gives an empty string when the body is not an object, lacks the key, or holds a non-string
// there. Callers therefore cannot tell a missing field from an empty one.
std::string text_of(const Json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                           : std::string();
}

// Dispatches on the body's action. An unknown or missing action falls through to a plain ok
// without changing anything.
Reply files_action(HostedServer& s, const Json& body) {
    const std::string action = text_of(body, "action");
    const std::string path = text_of(body, "path");
    // An empty path lists the root.
    if (action == "list") return json_reply(file_list(s, path.empty() ? "/" : path));
    if (action == "read") {
        const auto it = s.files.find(path);
        if (it == s.files.end()) return error_reply(404, "FILE_NOT_FOUND", "No such file.");
        return json_reply(Json{{"path", path}, {"content", it->second}});
    }
    if (action == "write") {
        // Creates the file or overwrites it; a missing content field writes an empty file.
        s.files[path] = text_of(body, "content");
        return json_reply(Json{{"ok", true}});
    }
    if (action == "mkdir") {
        // The map holds only files, so a directory is made to exist by an empty .keep file inside
        // it. For example, "/logs" stores "/logs/.keep", which the listing then shows as directory
        // "logs".
        s.files[(path.ends_with('/') ? path : path + "/") + ".keep"] = "";
        return json_reply(Json{{"ok", true}});
    }
    if (action == "delete") {
        // Erases only that exact key. Deleting a directory path leaves the files under it, and a
        // missing path still answers ok.
        s.files.erase(path);
        return json_reply(Json{{"ok", true}});
    }
    if (action == "rename") {
        const auto it = s.files.find(path);
        if (it == s.files.end()) return error_reply(404, "FILE_NOT_FOUND", "No such file.");
        // Inserting into a std::map leaves existing iterators valid, so it still points at the
        // source entry when that entry is erased on the next line.
        s.files[text_of(body, "destination")] = it->second;
        s.files.erase(it);
        return json_reply(Json{{"ok", true}});
    }
    return json_reply(Json{{"ok", true}});
}

}  // namespace

// All hosting state lives in the Hosting object that the handlers capture by shared_ptr, so it
// outlives this function and is shared by the site's dashboard lines and the API routes.
void serve_hosting(FakeServer& server, WorldState&) {
    auto hosting = std::make_shared<Hosting>();

    // The dashboard's own site, as the tests' hosting fake has it: a sign-in form (its fields filled in,
    // one click signs in) that sets an HttpOnly cookie kept for thirty days, the dashboard page, and the
    // pages that try to leave the host or reach the launcher's command channel.
    auto site = std::make_shared<fakes::DashboardSite>();
    site->account("Kestrel42", "world");
    site->prefilled(true);
    // The dashboard page shows one line per server, such as "<name> · running". The lines are read
    // under the API mutex, so they reflect API changes made before the page is served.
    site->dashboard_lines([hosting] {
        std::lock_guard lock(hosting->mutex);
        std::vector<std::string> lines;
        for (const auto& s : hosting->servers) lines.push_back(fmt::format("{} \u00b7 {}", s.name, s.status));
        return lines;
    });
    // Each site route is wrapped so its requests are logged under HOSTING, the same tag the API
    // routes use.
    site->serve(server, [](fakes::Handler h) { return logged("HOSTING", std::move(h)); });

    // A route of the launcher API; a session route answers only a session token the API handed out.
    enum class Access { Open, Session };
    // Registers one API route. The wrapper holds the mutex for the whole handler, rejects Session
    // routes without a known bearer token, and passes the path with kApi removed. server is
    // captured by reference and used only while serve_hosting runs.
    auto api = [&server, hosting](std::string method, std::string path, Access access,
                                  std::function<Reply(Hosting&, const RecordedRequest&, std::string_view rest)> h) {
        const bool needs_session = access == Access::Session;
        server.on(std::move(method), std::string(kApi) + path,
                  logged("HOSTING", [hosting, h = std::move(h), needs_session](const RecordedRequest& r) {
                      std::lock_guard lock(hosting->mutex);
                      // A missing or unknown bearer token answers 401 before the handler runs.
                      if (needs_session && !hosting->sessions.contains(bearer(r)))
                          return error_reply(401, "HOSTING_LOGIN_REQUIRED", "Sign in to the dashboard.");
                      return h(*hosting, r, std::string_view(r.path).substr(kApi.size()));
                  }));
    };

    // Trading the dashboard cookie for an API session takes two checks, in this order: a cookie
    // the site issued at sign-in, then a non-empty minecraftAccessToken in the body.
    // consentRequired tells the client whether it still has to call legal/accept.
    api("POST", "session", Access::Open, [site](Hosting& h, const RecordedRequest& r, std::string_view) {
        if (!site->knows_cookie(fakes::DashboardSite::session_cookie(r)))
            return error_reply(401, "HOSTING_LOGIN_REQUIRED", "The dashboard session has ended.");
        if (text_of(json_body(r), "minecraftAccessToken").empty())
            return error_reply(401, "MICROSOFT_LOGIN_REQUIRED", "A Minecraft account is needed.");
        const std::string token = fmt::format("world-hosting-{}", ++h.counter);
        h.sessions.insert(token);
        return json_reply(Json{{"sessionToken", token}, {"consentRequired", !h.consent_given}, {"user", "Kestrel42"}});
    });
    // Open, so signing out never fails. An unknown or missing token just removes nothing, and the
    // answer is 204 either way.
    api("DELETE", "session", Access::Open, [](Hosting& h, const RecordedRequest& r, std::string_view) {
        h.sessions.erase(bearer(r));
        return Reply::empty(204);
    });
    api("GET", "legal", Access::Open, [](Hosting&, const RecordedRequest&, std::string_view) {
        return json_reply(Json{
            {"version", "2026-01"},
            {"documents", Json::array({Json{{"title", "Regulamin"}, {"url", "https://orbenna.gg/terms"}},
                                       Json{{"title", "Polityka prywatności"}, {"url", "https://orbenna.gg/privacy"}},
                                       Json{{"title", "Polityka zwrotów"}, {"url", "https://orbenna.gg/refunds"}}})}});
    });
    // Sets consent for the whole world, so every later session gets consentRequired false.
    api("POST", "legal/accept", Access::Session, [](Hosting& h, const RecordedRequest&, std::string_view) {
        h.consent_given = true;
        return json_reply(Json{{"ok", true}});
    });
    api("GET", "me", Access::Session, [](Hosting&, const RecordedRequest&, std::string_view) {
        return json_reply(Json{{"id", "usr-1"}, {"email", "player@example.net"}, {"coins", 1250}});
    });
    api("GET", "plans", Access::Session, [](Hosting&, const RecordedRequest&, std::string_view) {
        return json_reply(Json{{"plans", Json::array({Json{{"id", "stone"}, {"name", "Stone"}, {"memoryMb", 4096}},
                                                      Json{{"id", "iron"}, {"name", "Iron"}, {"memoryMb", 8192}}})}});
    });
    api("GET", "engines", Access::Session, [](Hosting&, const RecordedRequest&, std::string_view) {
        return json_reply(Json{{"engines", Json::array({Json{{"id", "paper"}, {"name", "Paper"}},
                                                        Json{{"id", "vanilla"}, {"name", "Vanilla"}}})}});
    });
    // Gives the same version list for any engine id, with the world's Minecraft version first.
    api("GET", "engines/*", Access::Session, [](Hosting&, const RecordedRequest&, std::string_view) {
        return json_reply(Json{
            {"versions", Json::array({Json{{"version", std::string(kMinecraftVersion)}}, Json{{"version", "26.2"}}})}});
    });
    api("GET", "servers", Access::Session, [](Hosting& h, const RecordedRequest&, std::string_view) {
        Json list = Json::array();
        for (const auto& s : h.servers) list.push_back(server_json(s));
        return json_reply(Json{{"servers", list}});
    });
    // rest is "requests/<id>". The id after the first slash is echoed back, and every request
    // reports COMPLETE, so a client polling a provision or upgrade sees it finish on the first
    // poll.
    api("GET", "requests/*", Access::Session, [](Hosting&, const RecordedRequest&, std::string_view rest) {
        return json_reply(Json{{"id", std::string(rest.substr(rest.find('/') + 1))}, {"status", "COMPLETE"}});
    });
    // After "servers/", rest is "<id>" or "<id>/console". Any other suffix still answers with the
    // server itself.
    api("GET", "servers/*", Access::Session, [](Hosting& h, const RecordedRequest&, std::string_view rest) {
        rest.remove_prefix(std::string_view("servers/").size());
        const std::string id(rest.substr(0, rest.find('/')));
        HostedServer* s = h.server(id);
        if (!s) return error_reply(404, "SERVER_NOT_FOUND", "No such server.");
        if (rest.ends_with("/console")) return json_reply(Json{{"lines", s->console}});
        return json_reply(Json{{"server", server_json(*s)}});
    });
    // One handler serves three methods. method is copied into the lambda as a std::string so that
    // == compares its text rather than pointers.
    for (const char* method : {"POST", "PATCH", "DELETE"}) {
        api(method, "servers/*", Access::Session,
            [method = std::string(method)](Hosting& h, const RecordedRequest& r, std::string_view rest) {
                rest.remove_prefix(std::string_view("servers/").size());
                const Json body = json_body(r);
                // "quote" and "provision" are checked before any id lookup, so they work without a
                // server. Each quote takes a new counter value.
                if (rest == "quote")
                    return json_reply(Json{{"quoteId", fmt::format("quote-{}", ++h.counter)},
                                           {"coins", 400},
                                           {"validUntil", "2026-12-31T23:59:59Z"}});
                if (rest == "provision")
                    return json_reply(Json{{"requestId", text_of(body, "requestId")}, {"status", "PENDING"}});
                const std::string id(rest.substr(0, rest.find('/')));
                // what is the part after "<id>/", or empty for "servers/<id>" itself. For example,
                // "srv-kestrel/upgrade/quote" gives "upgrade/quote".
                const std::string_view what = rest.size() > id.size() ? rest.substr(id.size() + 1) : std::string_view();
                HostedServer* s = h.server(id);
                if (!s) return error_reply(404, "SERVER_NOT_FOUND", "No such server.");
                if (what == "power") {
                    const std::string action = text_of(body, "action");
                    // Any action other than stop, including a missing one, marks the server
                    // running. The action is added to the console, so the console route shows it.
                    s->status = action == "stop" ? "stopped" : "running";
                    s->console.push_back(fmt::format("[world] power {}", action));
                } else if (what == "console") {
                    s->console.push_back("> " + text_of(body, "command"));
                } else if (what == "files") {
                    return files_action(*s, body);
                } else if (what == "identity") {
                    // A missing slug sets an empty subdomain, and the revision increases on every
                    // call.
                    s->subdomain = text_of(body, "slug");
                    ++s->identity_revision;
                } else if (what.empty() && method == "PATCH") {
                    // An empty name keeps the old one, but the description is always replaced, by
                    // an empty string when it is absent.
                    if (auto name = text_of(body, "name"); !name.empty()) s->name = name;
                    s->description = text_of(body, "description");
                } else if (what.empty() && method == "DELETE") {
                    // Removes by id and answers without the server, because s no longer points at
                    // a live element.
                    std::erase_if(h.servers, [&](const HostedServer& x) { return x.id == id; });
                    return json_reply(Json{{"ok", true}});
                } else if (what == "upgrade/quote") {
                    return json_reply(Json{{"quoteId", fmt::format("quote-{}", ++h.counter)}, {"coins", 250}});
                } else if (what == "upgrade/confirm") {
                    return json_reply(Json{{"requestId", text_of(body, "requestId")}, {"status", "PENDING"}});
                }
                // State-changing actions answer with the updated server. Unknown suffixes also end
                // here and change nothing.
                return json_reply(Json{{"ok", true}, {"server", server_json(*s)}});
            });
    }
    // Every slug is reported available and echoed as sent.
    api("POST", "subdomains/check", Access::Session, [](Hosting&, const RecordedRequest& r, std::string_view) {
        return json_reply(Json{{"slug", text_of(json_body(r), "slug")}, {"available", true}});
    });
}

}  // namespace mv::world
