// Microsoft sign-in (both the live sign-in and the identity platform), Xbox Live and XSTS.

#include <map>
#include <random>

#include <fmt/format.h>

#include "mv/fakes/auth_services.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

using fakes::FakeMicrosoftSignIn;

// Serves the sign-in chain: two hosts with the device-code flow, then the user and XSTS token
// endpoints. serve_microsoft registers the same three handlers on each host, differing only in
// paths and log name. Both hosts share one DeviceCodes table, so a device code issued by one can
// be redeemed at the other. The code endpoint records a device code with zero polls; the token
// endpoint answers "pending" until enough polls have come in, then issues tokens and forgets the
// code. Ids come from state.next_id, always called under state.mutex.
constexpr std::string_view kUserHash = "2535428504476914";

// Returns -1 for anything that is not a hex digit, which is what callers test against.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' becomes a space and a complete %XX becomes one byte; a '%' without two hex digits after it
// is kept as is. Example: "a%2Bb+c" gives "a+b c".
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on '&', then on the first '='. A field without '=' gets an empty value, and a repeated
// name keeps its last value: "a=1&b&a=2" gives a="2", b="".
std::map<std::string, std::string> form_fields(std::string_view body) {
    std::map<std::string, std::string> out;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        const auto eq = pair.find('=');
        out[form_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return out;
}

// Eight letters and digits without the ones people misread.
std::string user_code() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static std::mutex mutex;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::string code;
    for (int i = 0; i < 8; ++i) code += kAlphabet[random() % kAlphabet.size()];
    return code;
}

// Polls counted per device code that has been issued and not yet approved; the entry is erased on
// approval.
struct DeviceCodes {
    std::mutex mutex;
    std::map<std::string, int> polls;  // device code -> polls so far
};

void serve_microsoft(FakeServer& server, std::string name, std::string code_path, std::string token_path,
                     WorldState& state, std::shared_ptr<DeviceCodes> codes, int approve_after) {
    // base is captured by value when the route is registered, so every issued code points at this
    // host's own /link page.
    server.on("POST", code_path, logged(name, [&state, codes, base = server.base()](const RecordedRequest& r) {
                  const auto form = form_fields(r.body);
                  if (!form.contains("client_id"))
                      return FakeMicrosoftSignIn::oauth_error("invalid_request", "client_id is missing");
                  std::string device_code;
                  {
                      std::lock_guard lock(state.mutex);
                      device_code = state.next_id("device-code");
                  }
                  {
                      std::lock_guard lock(codes->mutex);
                      codes->polls[device_code] = 0;
                  }
                  const std::string code = user_code();
                  say(fmt::format("sign-in code {} handed out; it is approved after a few polls", code));
                  Reply reply = FakeMicrosoftSignIn::code(code, device_code, 1, 900);
                  // The page where the code would be entered is the world's own: a click never leaves this machine.
                  const std::string production = "https://www.microsoft.com/link";
                  // The search restarts from the beginning after each replacement, so every
                  // occurrence in the body is rewritten.
                  for (auto at = reply.body.find(production); at != std::string::npos; at = reply.body.find(production))
                      reply.body.replace(at, production.size(), base + "/link");
                  return reply;
              }));
    server.on("POST", token_path, logged(name, [&state, codes, approve_after](const RecordedRequest& r) {
                  const auto form = form_fields(r.body);
                  const auto grant = form.find("grant_type");
                  if (grant == form.end())
                      return FakeMicrosoftSignIn::oauth_error("invalid_request", "grant_type is missing");
                  // A refresh grant is accepted only when its token starts with "world-refresh-";
                  // it then falls through to issuing fresh tokens.
                  if (grant->second == "refresh_token") {
                      const auto token = form.find("refresh_token");
                      if (token == form.end() || !token->second.starts_with("world-refresh-"))
                          return FakeMicrosoftSignIn::oauth_error("invalid_grant", "The refresh token is not valid.");
                  } else if (grant->second == "urn:ietf:params:oauth:grant-type:device_code") {
                      const auto device = form.find("device_code");
                      std::lock_guard lock(codes->mutex);
                      const auto known = device == form.end() ? codes->polls.end() : codes->polls.find(device->second);
                      if (known == codes->polls.end()) return FakeMicrosoftSignIn::expired();
                      // Post-increment: with approve_after = 2, polls one and two get "pending"
                      // and the third is approved.
                      if (known->second++ < approve_after) return FakeMicrosoftSignIn::pending();
                      // Erasing the entry means a second redemption of the same device code is
                      // answered as expired.
                      codes->polls.erase(known);
                      say("sign-in approved");
                  } else {
                      return FakeMicrosoftSignIn::oauth_error("unsupported_grant_type");
                  }
                  // Both accepted grants end here; each issue takes two new ids under the state
                  // lock.
                  std::lock_guard lock(state.mutex);
                  return FakeMicrosoftSignIn::token(state.next_id("world-ms-access"), state.next_id("world-refresh"),
                                                    3600);
              }));
    server.on(
        "GET", "/link", logged(name, [](const RecordedRequest&) {
            Reply page = Reply::text(
                "<!doctype html><title>Marvolt world</title><p>This is the local world: the code shown in the launcher "
                "is approved by itself after a few seconds.</p>");
            page.content_type = "text/html; charset=utf-8";
            return page;
        }));
}

}  // namespace

// The table is created once and shared by both hosts. ms_base records the live host's base URL in
// the shared state.
void serve_sign_in(SignInServers& servers, WorldState& state, int approve_after) {
    auto codes = std::make_shared<DeviceCodes>();
    state.ms_base = servers.ms_live.base();
    serve_microsoft(servers.ms_live, "MS_LIVE", "/oauth20_connect.srf", "/oauth20_token.srf", state, codes,
                    approve_after);
    serve_microsoft(servers.ms_login, "MS_LOGIN", "/consumers/oauth2/v2.0/devicecode", "/consumers/oauth2/v2.0/token",
                    state, codes, approve_after);

    // Answers 400 unless the body is a JSON object with "Properties"; otherwise a new token id
    // with the fixed user hash.
    servers.xbl_user.on("POST", "/user/authenticate", logged("XBL_USER", [&state](const RecordedRequest& r) {
                            const Json body = json_body(r);
                            if (!body.is_object() || !body.contains("Properties"))
                                return Reply::json(R"({"error":"bad request"})", 400);
                            std::lock_guard lock(state.mutex);
                            return fakes::FakeXboxUser::token(state.next_id("world-xbl"), kUserHash);
                        }));
    // Same check and reply shape as the user endpoint, with its own id prefix.
    servers.xbl_xsts.on("POST", "/xsts/authorize", logged("XBL_XSTS", [&state](const RecordedRequest& r) {
                            const Json body = json_body(r);
                            if (!body.is_object() || !body.contains("Properties"))
                                return Reply::json(R"({"error":"bad request"})", 400);
                            std::lock_guard lock(state.mutex);
                            return fakes::FakeXsts::token(state.next_id("world-xsts"), kUserHash);
                        }));
}

}  // namespace mv::world
