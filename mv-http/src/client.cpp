#include "mv/http/client.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "curl_api.hpp"
#include "http_tls.hpp"
#include "mv/common/utf8.hpp"

namespace mv::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kStreamBuffer = 256 * 1024;

// libcurl's functions, once curl_api() has answered it is loaded: every use below comes after an agent
// has checked that.
const detail::CurlApi& lib() { return **detail::curl_api(); }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct Resolved {
    std::optional<Duration> total, connect, head, body;
    int max_redirects = 0;
    bool status_as_answer = false;
    std::string user_agent;
    bool decode = true;
};

Resolved resolve(const Settings& agent, const Settings& req) {
    auto pick = [](const auto& r, const auto& a) { return r ? r : a; };
    Resolved out;
    out.total = pick(req.total_timeout, agent.total_timeout);
    out.connect = pick(req.connect_timeout, agent.connect_timeout);
    out.head = pick(req.head_timeout, agent.head_timeout);
    out.body = pick(req.body_timeout, agent.body_timeout);
    out.max_redirects = pick(req.max_redirects, agent.max_redirects).value_or(0);
    out.status_as_answer = pick(req.status_as_answer, agent.status_as_answer).value_or(false);
    out.user_agent = pick(req.user_agent, agent.user_agent).value_or(std::string(kDefaultUserAgent));
    out.decode = pick(req.decode_content, agent.decode_content).value_or(true);
    return out;
}

struct UrlParts {
    std::string scheme, host, port;
};

std::optional<UrlParts> parse_url(const std::string& url) {
    CURLU* u = lib().curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    if (lib().curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart p, unsigned flags) -> std::string {
            char* v = nullptr;
            std::string s;
            if (lib().curl_url_get(u, p, &v, flags) == CURLUE_OK && v) s = v;
            lib().curl_free(v);
            return s;
        };
        out = UrlParts{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    }
    lib().curl_url_cleanup(u);
    return out;
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Shared state of one transfer, reached from libcurl's callbacks.
struct Transfer {
    const Request* request = nullptr;
    const StreamHandler* stream = nullptr;
    std::size_t body_limit = 0;
    bool status_as_answer = false;
    int redirects_left = 0;
    CURL* easy = nullptr;
    const std::function<Clock::time_point()>* clock = nullptr;

    Clock::time_point now() const { return clock && *clock ? (*clock)() : Clock::now(); }

    // Current hop.
    Response head;
    bool head_done = false;
    bool following = false;  // this hop's answer is a redirect that will be followed: its body is dropped
    Clock::time_point hop_start{};
    Clock::time_point head_at{};
    std::size_t received = 0;

    // Set by a callback that stops the transfer.
    std::optional<Error> failure;
    std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim 1xx or the next hop): forget the previous head.
        t.head = Response{};
        t.head_done = false;
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int status = 0;
            for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                status = status * 10 + (line[i] - '0');
            t.head.status = status;
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        if (t.head.status >= 100 && t.head.status < 200) return n;  // interim answer, the real one follows
        t.head_done = true;
        t.head_at = t.now();
        char* url = nullptr;
        lib().curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
        if (url) t.head.final_url = url;
        t.following = is_redirect_status(t.head.status) && t.redirects_left > 0 && t.head.header("Location");
        if (t.following) return n;
        if (t.head.status >= 400 && !t.status_as_answer) {
            t.failure =
                failure_error(Failure::Status, fmt::format("HTTP {}", t.head.status)).with_detail(t.head.status);
            return 0;
        }
        if (t.stream && t.stream->on_head) {
            if (auto st = t.stream->on_head(t.head); !st) {
                t.failure = std::move(st).error();
                return 0;
            }
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t.head.headers.push_back(
            {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.following) return n;
    if (n > t.body_limit - t.received) {
        t.failure =
            failure_error(Failure::BodyTooLarge, fmt::format("the answer is larger than {} bytes", t.body_limit));
        return 0;
    }
    t.received += n;
    if (t.stream) {
        if (t.stream->on_data) {
            if (auto st = t.stream->on_data(std::string_view(data, n)); !st) {
                t.failure = std::move(st).error();
                return 0;
            }
        }
    } else {
        t.body.append(data, n);
    }
    return n;
}

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { lib().curl_slist_free_all(list); }
    void add(const std::string& line) {
        if (auto* l = lib().curl_slist_append(list, line.c_str())) list = l;
    }
};

struct Hop {
    Method method;
    std::string url;
    Headers headers;
    std::optional<std::string> body;
};

// The handles of one call. Calls through a pooled agent reuse their thread's pair, kept from call to
// call: a worker that downloads thousands of files would otherwise build and tear down a multi handle
// (with its wake-up socket pair) and an easy handle for each. The share is attached for the call only,
// so a thread's handles never outlive an agent they point into. A call made while the thread's pair is
// busy (from inside a callback), and every call of an agent without a pool, which must keep nothing
// open, gets a pair of its own.
class CallHandles {
public:
    explicit CallHandles(CURLSH* share) : share_(share) {
        if (share_ && !cached_.busy && cached_.ready()) {
            cached_.busy = true;
            reused_ = true;
            multi = cached_.multi;
            easy = cached_.easy;
            lib().curl_easy_reset(easy);
        } else {
            multi = lib().curl_multi_init();
            easy = lib().curl_easy_init();
        }
        if (easy && share_) lib().curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    }
    ~CallHandles() {
        if (easy && share_) lib().curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
        if (reused_) {
            cached_.busy = false;
            return;
        }
        if (easy) lib().curl_easy_cleanup(easy);
        if (multi) lib().curl_multi_cleanup(multi);
    }
    CallHandles(const CallHandles&) = delete;
    CallHandles& operator=(const CallHandles&) = delete;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;

private:
    struct ThreadPair {
        CURLM* multi = nullptr;
        CURL* easy = nullptr;
        bool busy = false;
        bool ready() {
            if (!multi) multi = lib().curl_multi_init();
            if (!easy) easy = lib().curl_easy_init();
            return multi && easy;
        }
        ~ThreadPair() {
            if (easy) lib().curl_easy_cleanup(easy);
            if (multi) lib().curl_multi_cleanup(multi);
        }
    };
    static thread_local ThreadPair cached_;

    CURLSH* share_;
    bool reused_ = false;
};

thread_local CallHandles::ThreadPair CallHandles::cached_;

// The transfer's options for every hop: our callbacks, the protocols and TLS checks, the time to
// connect.
void set_transfer_options(CURL* e, Transfer& t, const Resolved& s, char* errbuf, bool streamed) {
    lib().curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    lib().curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    lib().curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    lib().curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed below, hop by hop, under our rules.
    lib().curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    lib().curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    lib().curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    lib().curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    lib().curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    lib().curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    lib().curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    lib().curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    lib().curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (!s.user_agent.empty()) lib().curl_easy_setopt(e, CURLOPT_USERAGENT, s.user_agent.c_str());
    if (s.connect) lib().curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect->count()));
    // Streamed bodies are files, often large: libcurl's default 16 KiB receive buffer costs a read, a
    // callback and a write for every 16 KiB, several times the work of the transfer itself.
    if (streamed) lib().curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kStreamBuffer);
}

// One hop's address, method, body and headers; `headers` must outlive the hop.
void set_hop_options(CURL* e, const Hop& hop, const Resolved& s, CurlSlist& headers) {
    lib().curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
    const bool caller_sets_encoding = find_header(hop.headers, "Accept-Encoding").has_value();
    lib().curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, (s.decode && !caller_sets_encoding) ? "" : nullptr);
    lib().curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, s.decode ? 1L : 0L);
    lib().curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    lib().curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    if (hop.body || hop.method == Method::Post) {
        static const std::string kNoBody;
        const std::string& b = hop.body ? *hop.body : kNoBody;
        lib().curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
        lib().curl_easy_setopt(e, CURLOPT_POSTFIELDS, b.data());
    }
    if (hop.method != Method::Get || hop.body)
        if (hop.method != Method::Post)
            lib().curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(hop.method).data());
    for (const auto& h : hop.headers) headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    // libcurl would otherwise add headers nobody asked for: a form content type for any body, and
    // "Expect: 100-continue" that costs a round trip.
    if (hop.body && !find_header(hop.headers, "Content-Type")) headers.add("Content-Type:");
    headers.add("Expect:");
    lib().curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
}

void start_hop(Transfer& t, char* errbuf) {
    t.head = Response{};
    t.head_done = false;
    t.following = false;
    t.received = 0;
    t.hop_start = t.now();
    errbuf[0] = 0;
}

// Sets the transfer's failure when the caller cancelled or a time limit has passed; otherwise answers
// how long to wait for the socket at most (up to a second, so that a cancel is seen in time).
std::optional<int> check_limits(Transfer& t, const Resolved& s, const Request& request, Clock::time_point start) {
    const auto now = t.now();
    std::optional<Clock::time_point> deadline;
    auto consider = [&](std::optional<Clock::time_point> d, Failure code, std::string text) {
        if (!d) return false;
        if (now >= *d) {
            t.failure = failure_error(code, std::move(text));
            return true;
        }
        deadline = deadline ? std::min(*deadline, *d) : *d;
        return false;
    };
    const Failure late_code = t.head_done ? Failure::Body : Failure::BeforeHead;
    if (request.stop.stop_requested()) {
        t.failure = failure_error(Failure::Cancelled, "cancelled");
        return std::nullopt;
    }
    if (s.total &&
        consider(start + *s.total, late_code, fmt::format("the call took longer than {} ms", s.total->count())))
        return std::nullopt;
    if (!t.head_done && s.head &&
        consider(t.hop_start + *s.head, Failure::BeforeHead, fmt::format("no answer within {} ms", s.head->count())))
        return std::nullopt;
    if (t.head_done && s.body &&
        consider(t.head_at + *s.body, Failure::Body,
                 fmt::format("the body did not arrive within {} ms", s.body->count())))
        return std::nullopt;
    if (!deadline) return 1000;
    return static_cast<int>(
        std::clamp<long long>(std::chrono::duration_cast<Duration>(*deadline - now).count() + 1, 1, 1000));
}

// Drives the hop until libcurl is done with it (its result) or a limit stops it (nothing; the
// transfer's failure says why).
std::optional<CURLcode> wait_for_hop(CURLM* multi, Transfer& t, const Resolved& s, Clock::time_point start) {
    for (;;) {
        int running = 0;
        lib().curl_multi_perform(multi, &running);
        std::optional<CURLcode> done;
        int left = 0;
        while (CURLMsg* msg = lib().curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE) done = msg->data.result;
        if (done) return done;
        const auto wait_ms = check_limits(t, s, *t.request, start);
        if (!wait_ms) return std::nullopt;
        lib().curl_multi_poll(multi, nullptr, 0, *wait_ms, nullptr);
    }
}

// The hop's failure: one a callback or a limit set, else libcurl's own.
Status hop_outcome(Transfer& t, std::optional<CURLcode> done, const char* errbuf) {
    if (t.failure) return std::unexpected(std::move(*t.failure));
    if (!done || *done != CURLE_OK) {
        const CURLcode rc = done.value_or(CURLE_ABORTED_BY_CALLBACK);
        std::string text = errbuf[0] ? errbuf : lib().curl_easy_strerror(rc);
        return std::unexpected(failure_error(t.head_done ? Failure::Body : Failure::BeforeHead, std::move(text)));
    }
    return {};
}

// Turns `hop` into the redirect's target, staying on https (plain http only from a loopback address to
// another loopback address, which is how tests run).
Status follow_redirect(Transfer& t, Hop& hop, bool loopback_http) {
    char* target_c = nullptr;
    lib().curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target_c);
    if (!target_c)
        return std::unexpected(failure_error(Failure::RedirectRefused, "a redirect without a usable address"));
    std::string target = target_c;
    const auto parts = parse_url(target);
    const bool allowed = parts && (parts->scheme == "https" ||
                                   (parts->scheme == "http" && loopback_http && is_loopback_host(parts->host)));
    if (!allowed)
        return std::unexpected(failure_error(Failure::RedirectRefused,
                                             fmt::format("redirect to {} refused: only https is followed", target)));
    --t.redirects_left;
    const long status = t.head.status;
    if (status == 303 || ((status == 301 || status == 302) && hop.method == Method::Post)) {
        hop.method = Method::Get;
        hop.body.reset();
        std::erase_if(hop.headers, [](const Header& h) { return iequals(h.name, "Content-Type"); });
    }
    // Credentials are meant for the host they were given to.
    const auto from = parse_url(hop.url);
    if (!from || from->scheme != parts->scheme || from->host != parts->host || from->port != parts->port)
        std::erase_if(hop.headers,
                      [](const Header& h) { return iequals(h.name, "Authorization") || iequals(h.name, "Cookie"); });
    hop.url = std::move(target);
    return {};
}

Result<Response> final_response(Transfer& t, const Request& request, bool streamed) {
    Response out = std::move(t.head);
    if (!streamed) {
        if (request.utf8 == Utf8Check::Strict && !utf8::is_valid(t.body))
            return std::unexpected(failure_error(Failure::BodyNotUtf8, "the answer is not valid UTF-8"));
        out.body = std::move(t.body);
    }
    return out;
}

}  // namespace

std::string_view method_name(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
    }
    return "GET";
}

namespace {
constexpr std::array<std::pair<Failure, std::string_view>, 7> kFailureCodes = {{
    {Failure::Status, "HTTP_STATUS"},
    {Failure::BeforeHead, "HTTP_BEFORE_HEAD"},
    {Failure::Body, "HTTP_BODY"},
    {Failure::BodyTooLarge, "HTTP_BODY_TOO_LARGE"},
    {Failure::BodyNotUtf8, "HTTP_BODY_NOT_UTF8"},
    {Failure::Cancelled, "HTTP_CANCELLED"},
    {Failure::RedirectRefused, "HTTP_REDIRECT_REFUSED"},
}};
}  // namespace

std::string_view failure_code(Failure f) {
    for (const auto& [failure, code] : kFailureCodes)
        if (failure == f) return code;
    return {};
}

Failure failure_of(const Error& e) {
    for (const auto& [failure, code] : kFailureCodes)
        if (e.has_code(code)) return failure;
    return Failure::None;
}

Error failure_error(Failure f, std::string text) { return Error(std::move(text)).with_code(failure_code(f)); }

int status_of(const Error& e) { return failure_of(e) == Failure::Status ? e.detail() : 0; }

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

// The pool: libcurl's share interface holding connections, name lookups and TLS sessions, guarded by
// one mutex per kind of data so that threads using the same agent wait on each other only briefly.
struct Agent::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    Shared() {
        if (!detail::curl_api()) return;
        share = lib().curl_share_init();
        if (!share) return;
        lib().curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        lib().curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        lib().curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        lib().curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        lib().curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        lib().curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() {
        if (share) lib().curl_share_cleanup(share);
    }
};

Agent::Agent(AgentOptions options) : options_(std::move(options)) {
    if (options_.pooled) shared_ = std::make_unique<Shared>();
}

Agent::~Agent() = default;

Result<Response> Agent::send(const Request& request) const { return send_streamed(request, StreamHandler{}); }

Result<Response> Agent::send_streamed(const Request& request, const StreamHandler& handler) const {
    if (auto api = detail::curl_api(); !api) return std::unexpected(api.error());
    const bool streamed = handler.on_head || handler.on_data;
    const Resolved s = resolve(options_.settings, request.settings);
    // Declared before the handles so that they outlive them.
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.clock = &options_.clock;
    const auto start = t.now();

    CallHandles handles(shared_ && shared_->share ? shared_->share : nullptr);
    if (!handles.multi || !handles.easy) return fail("the HTTP client could not start");
    CURLM* const multi = handles.multi;
    // A call's multi handle holds only that call, and its cache limit (unless set) is four connections
    // per handle it holds; with a shared cache that limit applies to the whole pool, so any fifth thread
    // would close someone's idle connection each time it finished.
    if (shared_ && shared_->share)
        lib().curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options_.pool_size));

    const auto start_parts = parse_url(request.url);
    if (!start_parts)
        return std::unexpected(failure_error(Failure::BeforeHead, fmt::format("invalid address {}", request.url)));
    const bool loopback_http = start_parts->scheme == "http" && is_loopback_host(start_parts->host);

    t.request = &request;
    t.stream = streamed ? &handler : nullptr;
    t.body_limit = request.body_limit;
    t.status_as_answer = s.status_as_answer;
    t.redirects_left = s.max_redirects;
    t.easy = handles.easy;

    CURL* e = handles.easy;
    set_transfer_options(e, t, s, errbuf, streamed);
    detail::set_tls_trust(lib(), e, options_.ca_file);

    // Wakes the wait below when the caller cancels.
    std::stop_callback on_stop(request.stop, [multi] { lib().curl_multi_wakeup(multi); });

    Hop hop{request.method, request.url, request.headers, request.body};
    for (;;) {
        CurlSlist headers;
        set_hop_options(e, hop, s, headers);
        start_hop(t, errbuf);
        lib().curl_multi_add_handle(multi, e);
        const std::optional<CURLcode> done = wait_for_hop(multi, t, s, start);
        lib().curl_multi_remove_handle(multi, e);
        TRY(hop_outcome(t, done, errbuf));
        if (!t.following) break;
        TRY(follow_redirect(t, hop, loopback_http));
    }
    return final_response(t, request, streamed);
}

}  // namespace mv::http
