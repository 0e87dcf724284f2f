#pragma once
// The blocking HTTP/1.1 client on libcurl. An Agent carries settings (time limits, redirects, how error
// statuses come back, user agent, trust) and, when asked, a connection pool shared by every request made
// through it, from any thread. Each request may override the agent's settings.
//
// What a request never does: print verbose output (it would show tokens), follow a redirect off https,
// use a protocol other than http/https, or switch certificate checks off.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"

namespace mv::http {

using Duration = std::chrono::milliseconds;

// Which phase of a call failed. The error of a failed call carries it as its code (failure_code) and,
// for Status, the status as its detail.
enum class Failure {
    None,             // not an error of this client
    Status,           // an error status (4xx/5xx) came back as an error
    BeforeHead,       // address, connection, TLS, sending, time limit before the head
    Body,             // the body could not be read (dropped, time limit while it came)
    BodyTooLarge,     // the body passed the request's byte limit
    BodyNotUtf8,      // strict UTF-8 was asked and the body is not
    Cancelled,        // the request's stop token was triggered
    RedirectRefused,  // a redirect left https, or too many redirects
};

std::string_view failure_code(Failure f);
Failure failure_of(const Error& e);
// An error of this client for that phase.
Error failure_error(Failure f, std::string text);
// The status of a Status failure, otherwise 0.
int status_of(const Error& e);

// Whether an error of this client means no answer arrived at all (as opposed to a broken or refused body,
// or an error status).
inline bool failed_before_head(const Error& e) {
    const Failure f = failure_of(e);
    return f == Failure::BeforeHead || f == Failure::RedirectRefused;
}
inline bool is_status_error(const Error& e) { return failure_of(e) == Failure::Status; }

enum class Method { Get, Post, Put, Patch, Delete };
std::string_view method_name(Method m);

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// Case-insensitive lookup of the first header with that name.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Settings that an agent holds and a request may override; an unset field falls back to the agent's,
// then to the default in the comment.
struct Settings {
    std::optional<Duration> total_timeout;    // the whole call, redirects included (none)
    std::optional<Duration> connect_timeout;  // establishing each connection (curl's default, 300 s)
    std::optional<Duration> head_timeout;     // from the start of each hop (connecting included) to its head (none)
    std::optional<Duration> body_timeout;     // from the final head to the end of the body (none)
    std::optional<int> max_redirects;         // 0: no redirect is followed, a 3xx is the answer (0)
    std::optional<bool> status_as_answer;     // true: 4xx/5xx are answers; false: errors carrying the status (false)
    std::optional<std::string> user_agent;    // "" sends no User-Agent (kDefaultUserAgent)
    std::optional<bool> decode_content;       // ask for and decode gzip/deflate/br bodies (true)
};

inline constexpr std::string_view kDefaultUserAgent = "MarvoltLauncher";
inline constexpr std::size_t kDefaultBodyLimit = 64 * 1024 * 1024;
inline constexpr std::size_t kDefaultPoolSize = 16;

struct AgentOptions {
    Settings settings;
    // Keep connections open between requests and share them between the threads that use this agent.
    bool pooled = false;
    // How many idle connections the pool keeps. Give it at least as many as the threads that use the
    // agent at once: a smaller pool closes a connection after nearly every request and each request
    // then pays a new TCP (and TLS) handshake.
    std::size_t pool_size = kDefaultPoolSize;
    // A certificate authority trusted in addition to the system store. Only tests set it (their fakes'
    // authority); there is deliberately no way to switch verification off.
    std::filesystem::path ca_file;
    // What the time limits are measured by; unset: std::chrono::steady_clock. Tests give a clock they
    // move themselves, so that a limit's test does not depend on how busy the machine is.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

enum class Utf8Check { None, Strict };

struct Request {
    Method method = Method::Get;
    std::string url;
    Headers headers;                  // sent in this order, after the agent's own
    std::optional<std::string> body;  // sent when set, with any method (DELETE with or without one)
    Settings settings;                // overrides of the agent's settings for this request
    std::size_t body_limit = kDefaultBodyLimit;
    Utf8Check utf8 = Utf8Check::None;
    std::stop_token stop;  // cancels the call when triggered

    static Request get(std::string url) {
        Request r;
        r.url = std::move(url);
        return r;
    }
    Request& header(std::string name, std::string value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

struct Response {
    int status = 0;
    Headers headers;        // of the final response, in the order they came
    std::string body;       // decoded bytes (empty for a streamed request)
    std::string final_url;  // after redirects

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    bool ok() const { return status >= 200 && status <= 299; }
};

// Receives a streamed answer. `on_head` sees the final response (without body) before any body byte;
// `on_data` each decoded piece. An error from either ends the transfer and becomes the call's error.
struct StreamHandler {
    std::function<Status(const Response& head)> on_head;
    std::function<Status(std::string_view piece)> on_data;
};

// Redirects are followed hop by hop by the agent itself (libcurl's own following is off), so that every
// target is checked: https only, except loopback http to loopback http when the call started there (how
// tests run); 303, and 301/302 after a POST, continue as a GET without body; Authorization and Cookie
// headers are dropped when a hop changes scheme, host or port. Each hop gets its own head time limit;
// the total limit covers all of them.
//
// The pool (`pooled`): libcurl's share interface holding connections, name lookups and TLS sessions,
// locked per kind of data, so one agent serves many threads at once. Without it, each call opens and
// closes its own connections (a redirect to the same host still reuses the hop's connection).
class Agent {
public:
    explicit Agent(AgentOptions options = {});
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Sends the request and reads the whole body, up to the request's byte limit.
    Result<Response> send(const Request& request) const;
    // Sends the request and hands the body to `handler` piece by piece (the byte limit still applies).
    Result<Response> send_streamed(const Request& request, const StreamHandler& handler) const;

    Result<Response> get(std::string url) const { return send(Request::get(std::move(url))); }

    const AgentOptions& options() const { return options_; }

private:
    struct Shared;
    AgentOptions options_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace mv::http
