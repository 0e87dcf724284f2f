/*
 * Exercises the HTTP agent end to end against a local FakeServer, which records every request it
 * gets so each test can check both what the agent sent and what it reported. Most tests build an
 * Agent from test_options(), register canned replies with on(), send, then compare the returned
 * Response or error with the server's request log. The areas covered are header and body handling,
 * the error mapping for statuses, redirect policy, body limits, gzip decoding, TLS trust,
 * connection pooling and cancellation. Timeouts run on a ManualClock that the test moves itself,
 * and the streamed calls run on a separate thread.
 */
#include "mv/http/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "mv/fakes/server.hpp"

namespace mv::http {
namespace {

using fakes::FakeServer;
using fakes::RecordedRequest;
using fakes::Reply;
using fakes::Scheme;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every agent here trusts the fake server's own certificate authority through ca_file, so the
// HTTPS fakes can complete their handshake; HttpsNeedsTheTestAuthority clears it to show the
// failure without it.
AgentOptions test_options() {
    AgentOptions o;
    o.ca_file = FakeServer::ca_file();
    // No test should hang on a mistake, but a loaded machine under the sanitizers can spend seconds on
    // the TLS handshakes of one redirect chain.
    o.settings.total_timeout = 60s;
    return o;
}

// Header lookup on the response ignores case: "x-trace" and "CONTENT-TYPE" both find what the
// server sent. final_url equals the URL that was asked for because no redirect happened.
TEST(Http, SendsMethodHeadersBodyAndReadsTheAnswer) {
    FakeServer s;
    s.on("POST", "/token", Reply::json(R"({"ok":true})", 201).header("X-Trace", "a1"));
    s.on("DELETE", "/session", Reply::empty(204));
    Agent agent(test_options());

    Request post;
    post.method = Method::Post;
    post.url = s.url("/token?x=1");
    post.header("Content-Type", "application/json").header("Authorization", "Bearer t0k");
    post.body = R"({"a":1})";
    post.settings.user_agent = "MarvoltLauncher/0.1.0";
    auto r = agent.send(post);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"ok":true})");
    EXPECT_EQ(r->header("x-trace"), "a1");
    EXPECT_EQ(r->header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(r->final_url, s.url("/token?x=1"));

    Request del_plain;
    del_plain.method = Method::Delete;
    del_plain.url = s.url("/session");
    ASSERT_TRUE(agent.send(del_plain));
    Request del_body = del_plain;
    del_body.body = "{}";
    del_body.header("Content-Type", "application/json");
    ASSERT_TRUE(agent.send(del_body));

    const auto got = s.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/token");
    EXPECT_EQ(got[0].query, "x=1");
    EXPECT_EQ(got[0].body, R"({"a":1})");
    EXPECT_EQ(got[0].header("Authorization"), "Bearer t0k");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].header("User-Agent"), "MarvoltLauncher/0.1.0");
    // The request must reach the server without an Expect header, so the body goes out in the same
    // exchange.
    EXPECT_FALSE(got[0].header("Expect"));
    EXPECT_EQ(got[1].method, "DELETE");
    EXPECT_EQ(got[1].body, "");
    // The agent must not add a Content-Type of its own to a body-less DELETE. The copy made
    // afterwards sets one explicitly together with its body.
    EXPECT_FALSE(got[1].header("Content-Type")) << "a request without a body sends no Content-Type";
    EXPECT_EQ(got[2].method, "DELETE");
    EXPECT_EQ(got[2].body, "{}");
}

// A body sent without a Content-Type header must arrive unchanged and with no type added. The
// server sees "raw" and no Content-Type at all.
TEST(Http, BodyWithoutContentTypeGetsNoFormTypeSneakedIn) {
    FakeServer s;
    s.on("PUT", "/x", Reply::empty(200));
    Agent agent(test_options());
    Request put;
    put.method = Method::Put;
    put.url = s.url("/x");
    put.body = "raw";
    ASSERT_TRUE(agent.send(put));
    EXPECT_FALSE(s.requests()[0].header("Content-Type"));
    EXPECT_EQ(s.requests()[0].body, "raw");
}

// A clock that moves only when the test moves it.
class ManualClock {
public:
    // The returned function captures this, so the clock must outlive every agent given the reader.
    // In the loop below, the clock is declared before the agent and is therefore destroyed after
    // it.
    std::function<Clock::time_point()> reader() {
        return [this] { return Clock::time_point(Clock::duration(ticks_.load())); };
    }
    // Ticks are counted in Clock::duration units, so advance(1ms) adds exactly one millisecond to
    // what the reader returns.
    void advance(Clock::duration d) { ticks_ += d.count(); }

private:
    std::atomic<Clock::rep> ticks_{Clock::duration(1h).count()};
};

// The limits run on a clock of the test's own, moved once the phase has begun: a busy machine can only make
// the call end later in real time, never at another point of its own clock.
TEST(Http, TimeLimitsEndTheCallInTheirPhase) {
    // One server serves every case, so its request log grows across the loop.
    FakeServer s;
    // The server answers long after the test ends: only a limit can end these calls.
    s.on("GET", "/slow-head", Reply::text("late").delayed(10min));
    Reply slow_body = Reply::text("body");
    slow_body.body_delay = 10min;
    s.on("GET", "/slow-body", slow_body);

    struct Case {
        const char* name;
        const char* path;
        Settings settings;
        Failure failure;
    };
    // Each Settings value sets just one limit and leaves the others at their defaults, so only
    // that limit can end the call.
    Settings total, head, body, total_in_body;
    total.total_timeout = 300ms;
    head.head_timeout = 300ms;
    body.body_timeout = 300ms;
    total_in_body.total_timeout = 300ms;
    const Case cases[] = {
        {"whole call, server late with its head", "/slow-head", total, Failure::BeforeHead},
        {"response head", "/slow-head", head, Failure::BeforeHead},
        {"body", "/slow-body", body, Failure::Body},
        {"whole call, server late with its body", "/slow-body", total_in_body, Failure::Body},
    };
    // Counts requests cumulatively across cases: the third case waits until the shared server has
    // seen 3 requests, which means its own request has arrived.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        // A fresh clock and agent per case, so each limit starts counting from the moment its own
        // call begins.
        ManualClock clock;
        AgentOptions o = test_options();
        o.clock = clock.reader();
        Agent agent(o);
        std::promise<void> head_read;
        StreamHandler handler;
        handler.on_head = [&](const Response&) -> Status {
            head_read.set_value();
            return {};
        };
        Request req = Request::get(s.url(c.path));
        req.settings = c.settings;
        std::stop_source stop;
        req.stop = stop.get_token();
        // The call runs on another thread so this thread can move the clock while the call waits
        // on the server. The lambda captures agent, req and handler by reference; all of them
        // outlive the future.
        auto call = std::async(std::launch::async, [&] { return agent.send_streamed(req, handler); });
        // A failed assertion leaves the call running: it is cancelled before the future waits for it.
        const std::unique_ptr<std::stop_source, void (*)(std::stop_source*)> cancel_on_exit(
            &stop, [](std::stop_source* s) { s->request_stop(); });

        ASSERT_TRUE(s.wait_for_requests(++sent, 60s)) << c.name;
        // For body-phase cases the clock moves only after on_head has run. Moving it before the
        // head arrived would exercise the head phase instead.
        if (c.failure == Failure::Body) {
            ASSERT_EQ(head_read.get_future().wait_for(60s), std::future_status::ready) << c.name;
        }
        // With a 300ms limit, 299ms must leave the call running (checked for 50ms of real time);
        // the final 1ms reaches exactly 300ms and must end it.
        clock.advance(299ms);
        EXPECT_EQ(call.wait_for(50ms), std::future_status::timeout) << c.name << ": ended before its limit";
        clock.advance(1ms);
        ASSERT_EQ(call.wait_for(60s), std::future_status::ready) << c.name << ": the limit did not end the call";
        auto r = call.get();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(failure_of(r.error()), c.failure) << c.name << ": " << r.error().display();
    }
}

// Nothing listens on closed_port(), so the connection is refused before any response head and the
// error still carries a readable text.
TEST(Http, ConnectionRefusedFailsBeforeTheHead) {
    Agent agent(test_options());
    auto r = agent.get("http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/");
    ASSERT_FALSE(r);
    EXPECT_EQ(failure_of(r.error()), Failure::BeforeHead);
    EXPECT_TRUE(failed_before_head(r.error()));
    EXPECT_FALSE(r.error().display().empty());
}

// With status_as_answer set, a 404 comes back as an ordinary Response with its body. By default,
// 404 and 503 become errors that carry the status and display as "HTTP <status>".
TEST(Http, ErrorStatusesAreAnswersOrErrorsCarryingTheStatus) {
    FakeServer s;
    s.on("GET", "/missing", Reply::json(R"({"error":{"code":"NOPE"}})", 404));
    s.on("GET", "/busy", Reply::text("busy", 503));

    AgentOptions answers = test_options();
    answers.settings.status_as_answer = true;
    auto r = Agent(answers).get(s.url("/missing"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, R"({"error":{"code":"NOPE"}})");

    Agent errors(test_options());
    for (auto [path, status] : {std::pair{"/missing", 404}, std::pair{"/busy", 503}}) {
        auto e = errors.get(s.url(path));
        ASSERT_FALSE(e) << path;
        EXPECT_EQ(status_of(e.error()), status);
        EXPECT_TRUE(is_status_error(e.error()));
        EXPECT_EQ(e.error().display(), fmt::format("HTTP {}", status));
    }
}

// test_options leaves max_redirects at its default, which returns the 302 itself and never
// requests /new. Setting it to 5 follows the Location header, and final_url then points at /new.
TEST(Http, RedirectsAreFollowedOnlyWhenAsked) {
    FakeServer s;
    s.on("GET", "/old", Reply::redirect(302, "/new"));
    s.on("GET", "/new", Reply::text("moved here"));
    AgentOptions o = test_options();

    auto off = Agent(o).get(s.url("/old"));
    ASSERT_TRUE(off) << off.error().display();
    EXPECT_EQ(off->status, 302);
    EXPECT_EQ(off->header("Location"), "/new");
    EXPECT_EQ(s.requests("GET", "/new").size(), 0u);

    o.settings.max_redirects = 5;
    auto on = Agent(o).get(s.url("/old"));
    ASSERT_TRUE(on) << on.error().display();
    EXPECT_EQ(on->status, 200);
    EXPECT_EQ(on->body, "moved here");
    EXPECT_EQ(on->final_url, s.url("/new"));
}

// The limit counts followed hops: the first request plus 3 follows makes 4 requests. The 302 from
// the fourth is returned as the answer rather than as an error.
TEST(Http, RedirectLoopStopsAtTheLimit) {
    FakeServer s;
    s.on("GET", "/loop", Reply::redirect(302, "/loop"));
    AgentOptions o = test_options();
    o.settings.max_redirects = 3;
    auto r = Agent(o).get(s.url("/loop"));
    // After three hops the fourth 302 is the answer.
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(s.requests().size(), 4u);
}

// An https-to-http redirect is refused before the plain server gets any request, while
// https-to-https is followed. A redirect from the plain loopback server to another address is
// refused too.
TEST(Http, RedirectsStayOnHttps) {
    if (!mv::fakes::https_available()) GTEST_SKIP() << "this build has no HTTPS fakes";
    FakeServer secure(Scheme::Https);
    FakeServer plain;
    FakeServer secure_other(Scheme::Https);
    secure.on("GET", "/to-http", Reply::redirect(302, plain.url("/landing")));
    secure.on("GET", "/to-https", Reply::redirect(301, secure_other.url("/landing")));
    plain.on("GET", "/landing", Reply::text("plain"));
    secure_other.on("GET", "/landing", Reply::text("secure"));
    plain.on("GET", "/to-evil", Reply::redirect(302, "http://127.0.0.2:1/x"));

    AgentOptions o = test_options();
    o.settings.max_redirects = 5;
    Agent agent(o);

    auto down = agent.get(secure.url("/to-http"));
    ASSERT_FALSE(down);
    EXPECT_EQ(failure_of(down.error()), Failure::RedirectRefused) << down.error().display();
    EXPECT_EQ(plain.requests().size(), 0u);

    auto up = agent.get(secure.url("/to-https"));
    ASSERT_TRUE(up) << up.error().display();
    EXPECT_EQ(up->body, "secure");

    auto off_loopback = agent.get(plain.url("/to-evil"));
    ASSERT_FALSE(off_loopback);
    EXPECT_EQ(failure_of(off_loopback.error()), Failure::RedirectRefused);
}

// Only one of the two redirects crosses to server b's origin. Authorization survives the
// same-origin 307 but is dropped on the way to b, while X-Keep is sent to both.
TEST(Http, CredentialsDoNotFollowARedirectToAnotherOrigin) {
    FakeServer a, b;
    a.on("GET", "/same", Reply::redirect(307, "/here"));
    a.on("GET", "/here", Reply::text("a"));
    a.on("GET", "/away", Reply::redirect(307, b.url("/there")));
    b.on("GET", "/there", Reply::text("b"));
    AgentOptions o = test_options();
    o.settings.max_redirects = 2;
    Agent agent(o);
    for (const char* path : {"/same", "/away"}) {
        Request req = Request::get(a.url(path));
        req.header("Authorization", "Bearer secret").header("X-Keep", "1");
        ASSERT_TRUE(agent.send(req));
    }
    EXPECT_EQ(a.requests("GET", "/here").at(0).header("Authorization"), "Bearer secret");
    const auto there = b.requests("GET", "/there").at(0);
    EXPECT_FALSE(there.header("Authorization"));
    EXPECT_EQ(there.header("X-Keep"), "1");
}

// A 303 turns the POST into a GET, so /result answers "got". A 307 keeps the method and the body,
// so the POST /result receives "payload".
TEST(Http, PostBecomesGetAfter303ButKeepsItsBodyAfter307) {
    FakeServer s;
    s.on("POST", "/see-other", Reply::redirect(303, "/result"));
    s.on("POST", "/temporary", Reply::redirect(307, "/result"));
    s.on("GET", "/result", Reply::text("got"));
    s.on("POST", "/result", Reply::text("posted"));
    AgentOptions o = test_options();
    o.settings.max_redirects = 2;
    Agent agent(o);
    Request req;
    req.method = Method::Post;
    req.body = "payload";
    req.url = s.url("/see-other");
    EXPECT_EQ(agent.send(req)->body, "got");
    req.url = s.url("/temporary");
    EXPECT_EQ(agent.send(req)->body, "posted");
    EXPECT_EQ(s.requests("POST", "/result").at(0).body, "payload");
}

// body_limit is inclusive: 1000 bytes fail a limit of 999 and pass a limit of 1000. Strict UTF-8
// checking rejects the /latin1 body, Utf8Check::None returns those bytes unchanged, and a valid
// UTF-8 body passes the strict check.
TEST(Http, BodyLimitAndStrictUtf8) {
    FakeServer s;
    s.on("GET", "/kb", Reply::bytes(std::string(1000, 'x')));
    s.on("GET", "/latin1", Reply::text("caf\xE9"));
    s.on("GET", "/utf8", Reply::text("caf\xC3\xA9"));
    Agent agent(test_options());

    Request req = Request::get(s.url("/kb"));
    req.body_limit = 999;
    auto over = agent.send(req);
    ASSERT_FALSE(over);
    EXPECT_EQ(failure_of(over.error()), Failure::BodyTooLarge);
    req.body_limit = 1000;
    EXPECT_EQ(agent.send(req)->body.size(), 1000u);

    Request strict = Request::get(s.url("/latin1"));
    strict.utf8 = Utf8Check::Strict;
    auto bad = agent.send(strict);
    ASSERT_FALSE(bad);
    EXPECT_EQ(failure_of(bad.error()), Failure::BodyNotUtf8);
    strict.utf8 = Utf8Check::None;
    EXPECT_EQ(agent.send(strict)->body, "caf\xE9");
    strict.url = s.url("/utf8");
    strict.utf8 = Utf8Check::Strict;
    EXPECT_EQ(agent.send(strict)->body, "caf\xC3\xA9");
}

// The agent advertises gzip in Accept-Encoding and returns the decoded 50000 bytes. The 10000-byte
// limit is measured on those decoded bytes, so the call fails even though the compressed body
// fits.
TEST(Http, GzipBodiesAreDecodedAndTheLimitAppliesToDecodedBytes) {
    FakeServer s;
    const std::string text(50000, 'a');
    s.on("GET", "/gz", Reply::bytes(fakes::gzip(text)).header("Content-Encoding", "gzip"));
    Agent agent(test_options());
    auto r = agent.get(s.url("/gz"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->body, text);
    EXPECT_THAT(s.requests()[0].header("Accept-Encoding").value_or(""), testing::HasSubstr("gzip"));

    Request small = Request::get(s.url("/gz"));
    small.body_limit = 10000;  // the compressed form is far smaller; the decoded one is not
    auto over = agent.send(small);
    ASSERT_FALSE(over);
    EXPECT_EQ(failure_of(over.error()), Failure::BodyTooLarge);
}

// With ca_file cleared, the agent has no trust in the fake's authority, so the TLS handshake fails
// before any response head. The server's log then holds only the trusting agent's request.
TEST(Http, HttpsNeedsTheTestAuthority) {
    if (!mv::fakes::https_available()) GTEST_SKIP() << "this build has no HTTPS fakes";
    FakeServer s(Scheme::Https);
    s.on("GET", "/", Reply::text("tls"));
    AgentOptions trusting = test_options();
    EXPECT_EQ(Agent(trusting).get(s.url("/"))->body, "tls");

    AgentOptions system_only = test_options();
    system_only.ca_file.clear();
    auto r = Agent(system_only).get(s.url("/"));
    ASSERT_FALSE(r);
    EXPECT_EQ(failure_of(r.error()), Failure::BeforeHead);
    EXPECT_EQ(s.requests().size(), 1u) << "only the trusting agent's request got through";
}

// 2 sequential requests plus 4 threads of 5 each make 22 requests in total. The same remote_port
// on the first two shows one reused connection, and fewer than 22 distinct ports shows reuse
// across threads. An agent built without pooled opens a new connection per request.
TEST(Http, PooledAgentReusesConnectionsAcrossRequestsAndThreads) {
    FakeServer s;
    s.on("GET", "/p", Reply::text("ok"));
    {
        AgentOptions o = test_options();
        o.pooled = true;
        Agent pooled(o);
        ASSERT_TRUE(pooled.get(s.url("/p")));
        ASSERT_TRUE(pooled.get(s.url("/p")));
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                for (int k = 0; k < 5; ++k) EXPECT_TRUE(pooled.get(s.url("/p")));
            });
        for (auto& t : threads) t.join();
    }
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 22u);
    EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port) << "the second request should reuse the connection";
    std::set<int> ports;
    for (const auto& r : reqs) ports.insert(r.remote_port);
    EXPECT_LT(ports.size(), 22u);

    s.clear_requests();
    Agent fresh(test_options());
    ASSERT_TRUE(fresh.get(s.url("/p")));
    ASSERT_TRUE(fresh.get(s.url("/p")));
    reqs = s.requests();
    EXPECT_NE(reqs[0].remote_port, reqs[1].remote_port) << "an agent without a pool keeps nothing open";
}

// More threads than libcurl's default cache of four: each must keep its own connection.
TEST(Http, PoolKeepsAConnectionPerThread) {
    FakeServer s;
    s.on("GET", "/o/*", Reply::bytes(std::string(20'000, 'o')));
    // 12 threads of 25 requests each make 300 requests. pool_size is set to the thread count, so
    // each thread can hold its own connection.
    constexpr std::size_t kThreads = 12, kEach = 25;
    AgentOptions o = test_options();
    o.pooled = true;
    o.pool_size = kThreads;
    Agent pooled(o);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (std::size_t k = 0; k < kEach; ++k) EXPECT_TRUE(pooled.get(s.url(fmt::format("/o/{}-{}", i, k))));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(s.requests().size(), kThreads * kEach);
    // The fake closes a connection left idle for a second, which a thread stalled on a loaded machine can
    // meet now and then; without reuse there would be one connection per request.
    EXPECT_LE(s.connections(), 2 * kThreads) << "requests: " << kThreads * kEach;
}

// The canceller requests the stop only once the server has logged the request, so the cancellation
// hits a call that is already waiting on the server rather than one that has not yet been sent.
TEST(Http, StopTokenCancelsAWaitingCall) {
    FakeServer s;
    // Only the stop can end the call in time: the server answers long after the agent's own limit.
    s.on("GET", "/wait", Reply::text("late").delayed(10min));
    Agent agent(test_options());
    std::stop_source stop;
    Request req = Request::get(s.url("/wait"));
    req.stop = stop.get_token();
    std::thread canceller([&] {
        s.wait_for_requests(1, 60s);
        stop.request_stop();
    });
    // Blocks this thread until the stop ends the call; the 10-minute delay outlasts the 60s
    // total_timeout, so only the stop can end it in time.
    auto r = agent.send(req);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(failure_of(r.error()), Failure::Cancelled) << r.error().display();
}

// In streamed mode, the body goes to on_data in pieces after on_head has reported the status, and
// the returned Response's body stays empty. When on_data returns a failure, the transfer stops and
// the error displays the handler's own text.
TEST(Http, StreamedBodyArrivesInPiecesAfterTheHead) {
    FakeServer s;
    const std::string big(300000, 'z');
    s.on("GET", "/big", Reply::bytes(big));
    Agent agent(test_options());
    int status_seen = 0;
    std::string got;
    StreamHandler h;
    h.on_head = [&](const Response& head) -> Status {
        status_seen = head.status;
        return {};
    };
    h.on_data = [&](std::string_view piece) -> Status {
        EXPECT_EQ(status_seen, 200);
        got.append(piece);
        return {};
    };
    auto r = agent.send_streamed(Request::get(s.url("/big")), h);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(got, big);

    h.on_data = [](std::string_view) -> Status { return fail("disk full"); };
    auto stopped = agent.send_streamed(Request::get(s.url("/big")), h);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "disk full");
}

}  // namespace
}  // namespace mv::http
