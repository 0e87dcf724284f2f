#pragma once
// An in-process web server on 127.0.0.1 (a free port chosen by the system), plain or with TLS, that
// records every request it gets and answers from a script. Per-service fakes build on it:
//
//     mv::fakes::FakeServer s;                                  // or FakeServer(Scheme::Https)
//     s.on("POST", "/oauth/token", Reply::json(R"({"ok":true})"));
//     s.on("GET", "/files/*", [](const RecordedRequest& r) { return Reply::text(r.path); });
//     ... code under test talks to s.url("/oauth/token") ...
//     EXPECT_EQ(s.requests("POST", "/oauth/token").size(), 1);
//
// A later `on` for the same method and path wins, so a test may replace a default script. Requests
// that match nothing are recorded and answered 404.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv::fakes {

using Ms = std::chrono::milliseconds;

// One part of a multipart/form-data body, which cpp-httplib parses instead of keeping the raw body.
struct RecordedPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path, without the query
    std::string query;   // raw text after "?", empty when none
    std::string target;  // path and query exactly as sent
    // Header names in alphabetical order, not wire order (cpp-httplib keeps only a sorted map); repeated
    // headers keep their order among themselves.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                 // empty for multipart/form-data: see `parts`
    std::vector<RecordedPart> parts;  // the parts of a multipart/form-data body, in name order
    int remote_port = 0;              // tells connections apart: two requests on one kept-alive connection share it

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive, first match
    std::optional<std::string> param(std::string_view name) const;   // decoded query parameter
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "text/plain";
    Ms delay{0};                            // before the head is sent
    Ms body_delay{0};                       // after the head, before the body
    std::optional<std::size_t> drop_after;  // send the head and this many body bytes, then close

    static Reply text(std::string body, int status = 200);
    static Reply json(std::string body, int status = 200);
    static Reply bytes(std::string body, int status = 200);  // application/octet-stream
    static Reply redirect(int status, std::string location);
    static Reply empty(int status);
    Reply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Reply& delayed(Ms d) {
        delay = d;
        return *this;
    }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

enum class Scheme { Http, Https };

class FakeServer {
public:
    explicit FakeServer(Scheme scheme = Scheme::Http);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing "/".
    std::string base() const;
    std::string url(std::string_view path_and_query) const { return base() + std::string(path_and_query); }

    // A path ending in "*" matches every path that begins with the text before it.
    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, Reply reply);
    // Answers the replies one per request, in order, and the last one to every request after that.
    void on_sequence(std::string method, std::string path, std::vector<Reply> replies);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    void clear_requests();
    // TCP connections accepted since the server started (clear_requests leaves it alone).
    std::size_t connections() const;
    // Waits until at least `n` requests have arrived; false when `timeout` passes first.
    bool wait_for_requests(std::size_t n, Ms timeout) const;

    // The certificate authority file that a client must trust to talk to an Https server.
    static std::filesystem::path ca_file();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Serves `content` honouring an open-ended "Range: bytes=N-" as a file server would: 206 with
// Content-Range, 416 past the end, 200 with everything when no Range was asked.
Reply ranged_reply(const RecordedRequest& request, std::string_view content);

// Whether Scheme::Https servers exist in this build: the Windows build has no OpenSSL to make them.
bool https_available();

// A loopback port with nothing listening behind it: connecting fails at once.
int closed_port();

// gzip-encodes bytes (for scripting an already compressed answer).
std::string gzip(std::string_view bytes);

}  // namespace mv::fakes
