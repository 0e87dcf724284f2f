// The transport itself: what goes on the wire, what comes back as an answer and what as a failure.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"
#include "mv/fakes/server.hpp"

using namespace mv::auth;
using mv::fakes::FakeServer;
using mv::fakes::Reply;

namespace {

#ifdef _WIN32
// Winsock is started by the fake servers' library, which this program links.
using Socket = SOCKET;
using socklen_t = int;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kShutBoth = SD_BOTH;
// send raises no signal on Windows, so no flag is needed.
constexpr int kNoSignal = 0;
void close_socket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kShutBoth = SHUT_RDWR;
// MSG_NOSIGNAL keeps a send to a peer that has gone away from raising SIGPIPE, which would end the
// test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
void close_socket(Socket s) { ::close(s); }
#endif

// A loopback socket that takes connections and reads what it gets. With `answer` empty it never answers;
// otherwise it answers each request with it and keeps the raw request text.
class RawServer {
public:
    // Port 0 in the zero-filled address lets the system choose a free loopback port, read back by
    // getsockname. The accepting thread starts only when there is an answer, so a silent server
    // leaves connections in its listen backlog of 8, never read.
    explicit RawServer(std::string answer = {}) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "raw server: cannot listen";
        port_ = ntohs(addr.sin_port);
        if (!answer_.empty()) thread_ = std::thread([this] { serve(); });
    }
    // shutdown and close come before join because they make the blocked accept fail, which returns
    // serve; joining first would hang.
    ~RawServer() {
        ::shutdown(fd_, kShutBoth);
        close_socket(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Raw text of each request, appended by the serving thread; tests read it after their calls
    // have returned.
    std::vector<std::string> requests;

private:
    // Serves one connection at a time. It reads until the header block and Content-Length bytes of
    // body are in, records the text, sends the fixed answer and closes, so every request needs a
    // new connection.
    void serve() {
        for (;;) {
            Socket c = ::accept(fd_, nullptr, nullptr);
            if (c == kNoSocket) return;
            std::string got;
            char buf[4096];
            for (;;) {
                auto head_end = got.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::size_t length = 0;
                    // 16 is the length of "Content-Length: ", matched only inside the header
                    // block; e.g. a header block ending at 100 with length 7 needs 111 bytes in
                    // total.
                    if (auto p = got.find("Content-Length: "); p != std::string::npos && p < head_end)
                        length = std::stoul(got.substr(p + 16));
                    if (got.size() >= head_end + 4 + length) break;
                }
                auto n = ::recv(c, buf, sizeof buf, 0);
                // A closed or failed connection ends the read with whatever has arrived.
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            requests.push_back(got);
            (void)::send(c, answer_.data(), static_cast<int>(answer_.size()), kNoSignal);
            close_socket(c);
        }
    }

    std::string answer_;
    Socket fd_ = kNoSocket;
    int port_ = 0;
    std::thread thread_;
};

// Header lines of a raw request, without the request line.
std::vector<std::string> header_lines(const std::string& raw) {
    std::vector<std::string> out;
    // +2 skips the request line; an empty line (end == pos) ends the headers.
    std::size_t pos = raw.find("\r\n") + 2;
    for (;;) {
        auto end = raw.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        out.push_back(raw.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

// Our own headers, in the order they were sent (the client's defaults such as Host are left out).
std::vector<std::string> ours(const std::string& raw) {
    std::vector<std::string> out;
    for (const auto& line : header_lines(raw))
        if (line.starts_with("Content-Type:") || line.starts_with("Accept:") || line.starts_with("Authorization:"))
            out.push_back(line);
    return out;
}

}  // namespace

TEST(HttpTransport, RequestsOnTheWireInOrder) {
    RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    auto agent = mv::http::new_agent();
    HttpAuthTransport t(*agent, AuthEndpoints::production());

    // Form fields are encoded with the space as +, & as %26 and each UTF-8 byte as uppercase %XX.
    ASSERT_TRUE(t.http_post_form(raw.url("/f"), {{"a b", "c&d"}, {"e", "\xC5\xBC"}}).has_value());
    ASSERT_TRUE(t.http_post_json(raw.url("/j"), R"({"x":1})", "tok").has_value());
    // With no bearer no Authorization header is sent, as the third request shows.
    ASSERT_TRUE(t.http_post_json(raw.url("/k"), "{}", std::nullopt).has_value());
    ASSERT_TRUE(t.http_get_json(raw.url("/g"), "tok").has_value());
    ASSERT_EQ(raw.requests.size(), 4u);

    const auto& form = raw.requests[0];
    EXPECT_TRUE(form.starts_with("POST /f HTTP/1.1\r\n"));
    EXPECT_TRUE(form.ends_with("\r\n\r\na+b=c%26d&e=%C5%BC"));
    // A form post accepts anything, while JSON calls ask for application/json.
    EXPECT_EQ(ours(form), (std::vector<std::string>{"Accept: */*", "Content-Type: application/x-www-form-urlencoded"}));

    EXPECT_TRUE(raw.requests[1].starts_with("POST /j HTTP/1.1\r\n"));
    EXPECT_TRUE(raw.requests[1].ends_with("\r\n\r\n{\"x\":1}"));
    EXPECT_EQ(ours(raw.requests[1]),
              (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json",
                                        "Authorization: Bearer tok"}));
    EXPECT_EQ(ours(raw.requests[2]),
              (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json"}));

    EXPECT_TRUE(raw.requests[3].starts_with("GET /g HTTP/1.1\r\n"));
    EXPECT_EQ(ours(raw.requests[3]),
              (std::vector<std::string>{"Accept: application/json", "Authorization: Bearer tok"}));
    for (const auto& r : raw.requests) EXPECT_EQ(r.find("Expect:"), std::string::npos);
}

TEST(HttpTransport, AnswersWhateverTheStatus) {
    FakeServer s;
    s.on("GET", "/html", Reply::text("<html>Internal error</html>", 500));
    s.on("GET", "/gzip", Reply::json(mv::fakes::gzip(R"({"ok":true})")).header("Content-Encoding", "gzip"));
    s.on("GET", "/moved", Reply::redirect(302, "/gzip"));
    s.on("GET", "/latin1", Reply::text("caf\xE9 ok"));
    auto agent = mv::http::new_agent();
    HttpAuthTransport t(*agent, AuthEndpoints::production());

    // A 500 with an HTML body is an answer, not a failure; judging the status is left to the
    // callers.
    auto html = t.http_get_json(s.url("/html"), std::nullopt);
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(*html, (AuthResponse{500, "<html>Internal error</html>"}));
    // The gzip body arrives decoded.
    EXPECT_EQ(t.http_get_json(s.url("/gzip"), std::nullopt).value(), (AuthResponse{200, R"({"ok":true})"}));
    // The redirect is followed to the gzip path.
    EXPECT_EQ(t.http_get_json(s.url("/moved"), std::nullopt).value(), (AuthResponse{200, R"({"ok":true})"}));
    // The lone byte 0xE9 is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(t.http_get_json(s.url("/latin1"), std::nullopt).value().body, "caf\xEF\xBF\xBD ok");
}

TEST(HttpTransport, NoAnswerIsANetworkError) {
    auto agent = mv::http::new_agent();
    HttpAuthTransport t(*agent, AuthEndpoints::production());
    // closed_port yields a port with nothing listening, so the connection is refused.
    auto refused = t.http_post_form("http://127.0.0.1:" + std::to_string(mv::fakes::closed_port()) + "/", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AuthError::Kind::Network);
    EXPECT_FALSE(refused.error().detail().empty());
    EXPECT_TRUE(auth_error_text(refused.error()).starts_with("Network error: "));
}

TEST(HttpTransport, BodyOverTenMebibytesIsANetworkError) {
    FakeServer s;
    s.on("GET", "/exact", Reply::json(std::string(kAuthBodyLimit, ' ')));
    s.on("GET", "/big", Reply::json(std::string(kAuthBodyLimit + 1, ' ')));
    auto agent = mv::http::new_agent();
    HttpAuthTransport t(*agent, AuthEndpoints::production());
    // A body of exactly the limit passes; one byte more fails as a network error.
    EXPECT_EQ(t.http_get_json(s.url("/exact"), std::nullopt).value().body.size(), kAuthBodyLimit);
    auto big = t.http_get_json(s.url("/big"), std::nullopt);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().kind(), AuthError::Kind::Network);
}

// Takes the full 30 seconds on purpose: the limit is part of the agent every sign-in job builds.
TEST(HttpTransport, SilentServerEndsTheCallAfterThirtySeconds) {
    // The backlog completes the connection, so the call waits for an answer until the agent's 30 s
    // limit; the 90 s upper bound shows it ends near that limit.
    RawServer silent;  // accepts into its backlog, never answers
    auto agent = mv::http::new_agent();
    HttpAuthTransport t(*agent, AuthEndpoints::production());
    auto start = std::chrono::steady_clock::now();
    auto r = t.http_get_json(silent.url("/minecraft/profile"), "tok");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AuthError::Kind::Network);
    EXPECT_GE(took, std::chrono::seconds(30));
    EXPECT_LT(took, std::chrono::seconds(90)) << "ends at the limit, not long after";
}
