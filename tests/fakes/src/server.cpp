/*
 * Runs a local HTTP or HTTPS server for tests on a free loopback port, scripted through routes and
 * recording every request it receives. Every method and path reaches Impl::handle. It records the
 * request, picks the newest matching route under the mutex, waits out any scripted delay and
 * writes the reply, streaming it when a body delay or a mid-body drop is scripted. The mutex and
 * condition variable are shared by recording, wait_for_requests and the destructor. The destructor
 * sets stopping so that pauses end before the listen thread is stopped and joined. Free functions
 * build ranged replies and gzip bodies, and find a port nobody listens on.
 */
#include "mv/fakes/server.hpp"

#include <httplib.h>
#include <zlib.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "mv/fakes/test_ca.hpp"
#endif

namespace mv::fakes {
namespace {

// Compares byte by byte, ignoring ASCII case; strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool path_matches(std::string_view pattern, std::string_view path) {
    if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == path;
}

struct Route {
    std::string method;
    std::string path;
    Handler handler;
};

// cpp-httplib hands every accepted connection to its task queue, so counting what is queued counts TCP
// connections. Its own pool has at most eight threads, which kept-alive connections of a client with
// more workers than that would all hold, leaving the rest waiting in the queue.
class CountingQueue final : public httplib::TaskQueue {
public:
    CountingQueue(std::atomic<std::size_t>& accepted) : accepted_(accepted) {}
    // Counts before queuing, so connections() already includes a connection whose task has not
    // started yet.
    void enqueue(std::function<void()> fn) override {
        accepted_.fetch_add(1);
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

private:
    static constexpr std::size_t kThreads = 24;
    std::atomic<std::size_t>& accepted_;
    httplib::ThreadPool pool_{kThreads};
};

}  // namespace

// Returns the first header whose name matches, ignoring case.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

// The query is parsed again on every call; the result is nullopt when the name is absent.
std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    httplib::Params params;
    httplib::detail::parse_query_text(query, params);
    auto it = params.find(std::string(name));
    if (it == params.end()) return std::nullopt;
    return it->second;
}

Reply Reply::text(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::json(std::string body, int status) {
    Reply r = text(std::move(body), status);
    r.content_type = "application/json";
    return r;
}

Reply Reply::bytes(std::string body, int status) {
    Reply r = text(std::move(body), status);
    r.content_type = "application/octet-stream";
    return r;
}

// A redirect has an empty body and carries its target only in the Location header.
Reply Reply::redirect(int status, std::string location) {
    Reply r = text("", status);
    r.header("Location", std::move(location));
    return r;
}

Reply Reply::empty(int status) { return text("", status); }

struct FakeServer::Impl {
    Scheme scheme;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    std::vector<RecordedRequest> recorded;
    bool stopping = false;
    std::atomic<bool> listen_ended = false;
    std::atomic<std::size_t> accepted = 0;

    // Sleeps for `d` unless the server is being torn down, so that a scripted delay never holds up the
    // end of a test.
    void pause(Ms d) {
        // Zero or negative delays return at once, without taking the lock.
        if (d.count() <= 0) return;
        std::unique_lock lk(mutex);
        changed.wait_for(lk, d, [&] { return stopping; });
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        // The query is the raw text after the first '?' of the target.
        if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
        for (const auto& [k, v] : req.headers) {
            // cpp-httplib adds the peer's and its own address as pseudo-headers.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
            rec.headers.emplace_back(k, v);
        }
        rec.body = req.body;
        for (const auto& [name, part] : req.files)
            rec.parts.push_back({name, part.filename, part.content_type, part.content});
        rec.remote_port = req.remote_port;

        Handler handler;
        {
            std::lock_guard lk(mutex);
            // The request is recorded before its handler runs, so wait_for_requests can see it
            // while a slow reply is still pending.
            recorded.push_back(rec);
            // Routes are searched newest first, so a later on() for the same method and path
            // overrides an earlier one.
            for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
                if (it->method == rec.method && path_matches(it->path, rec.path)) {
                    handler = it->handler;
                    break;
                }
            }
        }
        // Wakes wait_for_requests callers once the lock has been released.
        changed.notify_all();

        // cpp-httplib would cut every answer to a requested Range by itself (even a scripted 200); a fake
        // answers exactly as scripted, and `ranged_reply` serves ranges where a test wants them. The
        // request object is the server's own non-const one, handed to us as const.
        const_cast<httplib::Request&>(req).ranges.clear();

        // Without a matching route, the answer is a plain 404 "no route".
        Reply reply = handler ? handler(rec) : Reply::text("no route", 404);
        pause(reply.delay);

        res.status = reply.status;
        std::string content_type = reply.content_type;
        for (const auto& [k, v] : reply.headers) {
            // A Content-Type among the reply's headers replaces the reply's content type instead
            // of being sent as a second header.
            if (iequals(k, "Content-Type")) content_type = v;
            else res.set_header(k, v);
        }
        // Only a body delay or a drop needs the streaming path; any other reply is sent whole.
        if (reply.body_delay.count() <= 0 && !reply.drop_after) {
            res.set_content(reply.body, content_type);
            return;
        }
        auto body = std::make_shared<std::string>(std::move(reply.body));
        const Ms body_delay = reply.body_delay;
        const auto drop_after = reply.drop_after;
        // The provider announces the full body size, then writes at most drop_after bytes. A
        // 100-byte body with drop_after 40 sends 40 bytes and closes, leaving the client short of
        // the length it was told.
        res.set_content_provider(
            body->size(), content_type,
            [this, body, body_delay, drop_after](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The delay applies once, before the first byte.
                if (offset == 0) pause(body_delay);
                std::size_t end = body->size();
                if (drop_after) end = std::min(end, *drop_after);
                if (offset < end) sink.write(body->data() + offset, end - offset);
                // Returning false makes cpp-httplib close the connection mid-body.
                return !drop_after;
            });
    }
};

FakeServer::FakeServer(Scheme scheme) : impl_(std::make_unique<Impl>()) {
    impl_->scheme = scheme;
    if (scheme == Scheme::Https) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        const auto& certs = test_certificates();
        impl_->server = std::make_unique<httplib::SSLServer>(certs.server_cert, certs.server_key);
#else
        throw std::runtime_error("fake server: this build has no HTTPS fakes");
#endif
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    auto& srv = *impl_->server;
    if (!srv.is_valid()) throw std::runtime_error("fake server: cannot set up");
    // Kept-alive connections that stay idle are closed after one second.
    srv.set_keep_alive_timeout(1);
    // A real file server keeps a connection for far more than cpp-httplib's default of five requests.
    srv.set_keep_alive_max_count(100'000);
    // Each task queue of the server counts into Impl::accepted, which connections() reads.
    srv.new_task_queue = [impl = impl_.get()] { return new CountingQueue(impl->accepted); };
    auto h = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    // Every method and path goes to handle, which applies the fake's own route table.
    srv.Get(".*", h);
    srv.Post(".*", h);
    srv.Put(".*", h);
    srv.Patch(".*", h);
    srv.Delete(".*", h);
    srv.Options(".*", h);
    // Binds a free port chosen by the OS, on loopback only; a non-positive result means the bind
    // failed.
    impl_->port = srv.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake server: cannot bind to 127.0.0.1");
    impl_->thread = std::thread([&srv, impl = impl_.get()] {
        srv.listen_after_bind();
        // Set when the listen loop returns, including when it fails at once, so the wait below
        // cannot spin for ever.
        impl->listen_ended = true;
    });
    // cpp-httplib's stop() does nothing until the listen loop has begun; a server dropped before that
    // would keep listening and its destructor would wait for ever.
    while (!srv.is_running() && !impl_->listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
    {
        // stopping is set under the mutex so that a pause checking its predicate cannot miss the
        // notification; waiting handlers then return before stop() and join.
        std::lock_guard lk(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeServer::port() const { return impl_->port; }

std::size_t FakeServer::connections() const { return impl_->accepted.load(); }

std::string FakeServer::base() const {
    // The host is always loopback, followed by the bound port.
    return (impl_->scheme == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void FakeServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lk(impl_->mutex);
    impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FakeServer::on(std::string method, std::string path, Reply reply) {
    // The reply is copied out on every request, so a fixed reply is served unchanged any number of
    // times.
    on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeServer::on_sequence(std::string method, std::string path, std::vector<Reply> replies) {
    // An empty script becomes a single 500 reply.
    if (replies.empty()) replies.push_back(Reply::text("no reply scripted", 500));
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    on(std::move(method), std::move(path), [state, replies = std::move(replies)](const RecordedRequest&) {
        std::lock_guard lk(state->first);
        // Each call takes the next reply and the last one repeats: with three replies, the fourth
        // and fifth calls both get the third.
        const std::size_t i = std::min(state->second++, replies.size() - 1);
        return replies[i];
    });
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lk(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> FakeServer::requests(std::string_view method, std::string_view path) const {
    std::lock_guard lk(impl_->mutex);
    std::vector<RecordedRequest> out;
    // The path argument is a pattern, so a trailing '*' selects by prefix.
    for (const auto& r : impl_->recorded)
        if (r.method == method && path_matches(path, r.path)) out.push_back(r);
    return out;
}

void FakeServer::clear_requests() {
    std::lock_guard lk(impl_->mutex);
    // Clearing also lowers the count that wait_for_requests compares against.
    impl_->recorded.clear();
}

bool FakeServer::wait_for_requests(std::size_t n, Ms timeout) const {
    std::unique_lock lk(impl_->mutex);
    // Returns false if fewer than n requests have been recorded when the timeout ends.
    return impl_->changed.wait_for(lk, timeout, [&] { return impl_->recorded.size() >= n; });
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
std::filesystem::path FakeServer::ca_file() { return test_certificates().ca_file; }
bool https_available() { return true; }
#else
std::filesystem::path FakeServer::ca_file() { return {}; }
bool https_available() { return false; }
#endif

Reply ranged_reply(const RecordedRequest& request, std::string_view content) {
    // Only the open-ended form bytes=N- is served; without a Range header, the whole content is
    // sent as a 200.
    const auto range = request.header("Range");
    if (!range) return Reply::bytes(std::string(content));
    std::size_t from = 0;
    const std::string_view r = *range;
    // Any other form, such as a closed range or several ranges, gets 416.
    if (!r.starts_with("bytes=") || !r.ends_with("-")) return Reply::empty(416);
    for (char c : r.substr(6, r.size() - 7)) {
        if (c < '0' || c > '9') return Reply::empty(416);
        from = from * 10 + static_cast<std::size_t>(c - '0');
    }
    // Worked case: with 10 bytes, bytes=4- gives a 206 carrying the last 6 bytes and Content-Range
    // bytes 4-9/10, while bytes=10- gives 416.
    if (from >= content.size()) return Reply::empty(416);
    Reply out = Reply::bytes(std::string(content.substr(from)), 206);
    out.header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) + "/" +
                                    std::to_string(content.size()));
    return out;
}

int closed_port() {
#ifdef _WIN32
    // cpp-httplib has started Winsock for the process already.
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) return 1;
    using socklen_t = int;
    auto close_socket = [](SOCKET s) { ::closesocket(s); };
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 1;
    auto close_socket = [](int s) { ::close(s); };
#endif
    // Port 0, left by the zeroed address, lets the OS pick a free port, which getsockname then
    // reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // 1 is returned when creating, binding or reading the socket fails.
    int port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close_socket(fd);  // never listened on: connecting is refused
    return port;
}

std::string gzip(std::string_view bytes) {
    z_stream zs{};
    // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of a zlib wrapper.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: init");
    // The whole output must fit in one deflate call, so the buffer is sized from deflateBound with
    // some slack.
    std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    // Z_STREAM_END is the only result meaning that all input was compressed and the stream
    // finished.
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate");
    out.resize(zs.total_out);
    return out;
}

}  // namespace mv::fakes
