/*
 * Maps a resource name and an optional id to a read path, and sends the read as a GET.
 * hosting_read_path looks the name up in a fixed table, checks the id by its kind and fills it
 * into the pattern. hosting_read_blocking refuses a read without a token before any network call
 * unless it is the legal read.
 */
#include <array>

#include "mv/hosting/hosting_requests.hpp"

namespace mv::hosting {

namespace {

// Server ids allow up to 128 characters and engine ids 80; None rows ignore any id given.
enum class IdKind { None, Server, Engine };

struct ReadEntry {
    std::string_view resource;
    IdKind id;
    std::string_view path;  // "{}" is the checked id
};

constexpr std::array kReads{
    ReadEntry{"me", IdKind::None, "me"},
    ReadEntry{"legal", IdKind::None, "legal"},
    ReadEntry{"plans", IdKind::None, "plans"},
    ReadEntry{"engines", IdKind::None, "engines"},
    ReadEntry{"servers", IdKind::None, "servers"},
    ReadEntry{"server", IdKind::Server, "servers/{}"},
    ReadEntry{"console", IdKind::Server, "servers/{}/console"},
    ReadEntry{"request", IdKind::Server, "requests/{}"},
    ReadEntry{"versions", IdKind::Engine, "engines/{}/versions"},
};

constexpr std::string_view kLegalPath = "legal";

}  // namespace

bool is_hosting_id(const std::optional<std::string>& id, std::size_t max) {
    // The allowed set has no "/", "?", "%" or ".", so a checked id is always one plain path
    // segment; 129 characters fail for a server id, 81 for an engine id.
    if (!id || id->empty() || id->size() > max) return false;
    for (char c : *id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::string fill_hosting_path(std::string_view pattern, std::string_view id) {
    std::string path(pattern);
    // Only the first "{}" is replaced; each table pattern has at most one.
    if (const auto at = path.find("{}"); at != std::string::npos) path.replace(at, 2, id);
    return path;
}

Result<std::string> hosting_read_path(std::string_view resource, const std::optional<std::string>& id) {
    for (const auto& entry : kReads) {
        // Plain equality, so an unknown or empty name falls through to INVALID_RESOURCE.
        if (entry.resource != resource) continue;
        switch (entry.id) {
            case IdKind::None: return std::string(entry.path);
            case IdKind::Server:
                if (!is_hosting_id(id, kHostingIdMax)) return fail_code("INVALID_ID");
                return fill_hosting_path(entry.path, *id);
            case IdKind::Engine:
                // A bad engine id reports INVALID_ENGINE, while a bad server id reports
                // INVALID_ID.
                if (!is_hosting_id(id, kEngineIdMax)) return fail_code("INVALID_ENGINE");
                return fill_hosting_path(entry.path, *id);
        }
    }
    return fail_code("INVALID_RESOURCE");
}

HostingResult hosting_read_blocking(const HostingApi& api, const std::string& path, std::optional<std::string> token) {
    // Compared with the path already built, so only the legal read, which has no id, goes out
    // without a token.
    if (!token && path != kLegalPath) return fail_code(kHostingLoginRequired);
    HostingCall call;
    call.path = path;
    call.token = std::move(token);
    return send_hosting_call(api, call, kHostingRequestFailed);
}

}  // namespace mv::hosting
