/*
 * Tests server_ping end to end against ScriptedServer, a local TCP server whose handler plays one
 * scripted exchange on a Peer, with FakeDns for lookups. status_server records every frame it
 * receives in Seen, so tests check the PingResult and the bytes the client sent. answer turns a
 * result into compact JSON so every field is compared at once. Further cases cover error text for
 * broken answers, time limits, SRV redirection, PingLoop carrying many pings together, and the
 * icon rule.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "mv/protocol/ping.hpp"
#include "mv/protocol/ping_loop.hpp"
#include "support.hpp"

namespace mv::protocol {
namespace {

using namespace std::chrono_literals;
using test::bytes;
using test::FakeDns;
using test::hex;
using test::Peer;
using test::ScriptedServer;

// The motd joins the text of the description and its extra parts, giving "Hello world".
constexpr std::string_view kStatus =
    R"({"version":{"name":"1.21.4","protocol":769},"players":{"max":20,"online":3},)"
    R"("description":{"text":"Hello ","extra":[{"text":"world","color":"gold"}]},"favicon":"data:image/png;base64,iVBO"})";

// Status response body: packet id, then the JSON as a length-prefixed string. A non-zero id makes
// a wrong packet.
Bytes status_body(std::string_view json, int id = 0) {
    Bytes b;
    write_varint(b, id);
    write_string(b, json);
    return b;
}

struct Seen {
    std::mutex mu;
    std::vector<Bytes> frames;
    // Appends under the mutex. A missing frame is stored as empty bytes, so later frames keep
    // their index.
    void add(const std::optional<Bytes>& f) {
        std::lock_guard lock(mu);
        frames.push_back(f.value_or(Bytes{}));
    }
};

// Echo sends the ping back, Never holds the connection until the client closes it, and Close ends
// the handler without answering.
enum class Pong { Echo, Never, Close };

// A server that plays the status exchange as a real one would, recording what it received.
std::function<void(Peer&)> status_server(Seen& seen, Bytes response, Pong pong = Pong::Echo) {
    // seen is captured by reference and must outlive the server. response and pong are copied into
    // the handler.
    return [&seen, response, pong](Peer& p) {
        seen.add(p.read_frame());  // handshake
        seen.add(p.read_frame());  // status request
        p.send_packet(response);
        auto ping = p.read_frame();
        seen.add(ping);
        if (pong == Pong::Echo && ping) p.write(*ping);
        if (pong == Pong::Never) p.wait_closed();
    };
}

PingOptions fast(std::optional<std::string> dns = std::nullopt) {
    PingOptions o;
    // Every limit is seconds long, so only the tests that lower one of them run into it. SRV tests
    // pass a FakeDns address instead of the default.
    o.limits = {3000ms, 3000ms, 3000ms, 3000ms, 2000ms};
    o.dns.server = dns ? std::move(dns) : std::string("127.0.0.1:9");  // never the system resolver
    return o;
}

std::string answer(const PingResult& r) { return to_compact_json(ping_result_json(r)); }

TEST(ServerPing, PlaysTheExchangeAndAnswersEveryField) {
    Seen seen;
    ScriptedServer server(status_server(seen, status_body(kStatus)));
    auto r = server_ping("127.0.0.1", HostPort{"127.0.0.1", server.port()}, fast());
    ASSERT_TRUE(r.online) << r.error.value_or("");
    ASSERT_TRUE(r.latency_ms.has_value());
    EXPECT_LT(*r.latency_ms, 2000u);
    // Latency varies between runs, so it is set to 7 before the JSON is compared.
    r.latency_ms = 7;
    EXPECT_EQ(answer(r),
              R"({"address":"127.0.0.1","online":true,"motd":"Hello world","players":3,"max":20,"latency_ms":7,)"
              R"("version":"1.21.4","icon":"data:image/png;base64,iVBO","error":null})");

    // Three frames. First the handshake with protocol 777 and next state 1. Then the status
    // request 01 00: length 1 and id 0. Then the ping: id 1 with an eight-byte payload of zero.
    ASSERT_EQ(seen.frames.size(), 3u);
    Bytes handshake{0x00};
    encode_handshake({777, "127.0.0.1", server.port(), 1}, handshake);
    Bytes expected;
    write_varint(expected, static_cast<std::int32_t>(handshake.size()));
    expected.insert(expected.end(), handshake.begin(), handshake.end());
    EXPECT_EQ(hex(seen.frames[0]), hex(expected));
    EXPECT_EQ(hex(seen.frames[1]), "01 00");
    EXPECT_EQ(hex(seen.frames[2]), "09 01 00 00 00 00 00 00 00 00");
}

TEST(ServerPing, FollowsTheSrvRecordAndSendsItsTargetInTheHandshake) {
    Seen seen;
    ScriptedServer server(status_server(seen, status_body("{}")));
    FakeDns dns;
    // The record's target ends in a dot. The handshake carries it without the dot, and its A
    // record points back at the scripted server.
    dns.add("_minecraft._tcp.play.example.test", FakeDns::srv(1, 1, server.port(), "node.example.test."));
    dns.add("node.example.test", FakeDns::a("127.0.0.1"));
    auto r = server_ping("play.example.test", HostPort{"play.example.test", 25565}, fast(dns.server()));
    ASSERT_TRUE(r.online) << r.error.value_or("");
    // An empty JSON object gives zero counts, version "?" and no icon.
    EXPECT_EQ(r.players, 0);
    EXPECT_EQ(r.max, 0);
    EXPECT_EQ(r.version, "?");
    EXPECT_EQ(r.icon, std::nullopt);
    Bytes handshake{0x00};
    encode_handshake({777, "node.example.test", server.port(), 1}, handshake);
    ASSERT_FALSE(seen.frames.empty());
    EXPECT_EQ(Bytes(seen.frames[0].begin() + 1, seen.frames[0].end()), handshake);
}

TEST(ServerPing, InvalidAddressKeepsTheArgumentAsWritten) {
    // A bare pair of colons without brackets fails validation before any connection. The address
    // field keeps the argument with its spaces.
    auto r = server_ping(" a::b ", std::nullopt);
    EXPECT_EQ(answer(r), R"({"address":" a::b ","online":false,"motd":"","players":null,"max":null,)"
                         R"("latency_ms":null,"version":"","icon":null,"error":"Invalid address"})");
}

TEST(ServerPing, MissingPongStillCountsAsOnline) {
    for (Pong pong : {Pong::Never, Pong::Close}) {
        Seen seen;
        ScriptedServer server(status_server(seen, status_body(kStatus), pong));
        auto options = fast();
        // The pong wait is cut to 300 ms. With Never, latency runs to about that limit. With
        // Close, the connection ending stops the wait early. Both still count as online.
        options.limits.pong = 300ms;
        auto r = server_ping("x", HostPort{"127.0.0.1", server.port()}, options);
        ASSERT_TRUE(r.online) << r.error.value_or("");
        ASSERT_TRUE(r.latency_ms.has_value());
        if (pong == Pong::Never) {
            EXPECT_GE(*r.latency_ms, 290u);
        } else {
            EXPECT_LT(*r.latency_ms, 290u);
        }
    }
}

TEST(ServerPing, FailuresAnswerTheirText) {
    struct Case {
        std::string name;
        std::function<void(Peer&)> server;
        std::string error;
    };
    // A status body with id 0 whose string declares INT32_MAX bytes. It is refused from the length
    // alone.
    Bytes huge_string;
    write_varint(huge_string, 0);
    write_varint(huge_string, std::numeric_limits<std::int32_t>::max());
    // Each expected text is only a prefix. The JSON case is followed by the parser's own message.
    const Case cases[] = {
        {"wrong packet id",
         [](Peer& p) {
             p.read_frame();
             p.read_frame();
             p.send_packet(status_body("{}", 1));
         },
         "nieprawidłowe dane: oczekiwano status_response"},
        {"huge frame length",
         [](Peer& p) {
             p.read_frame();
             p.read_frame();
             p.write(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07}));
             p.wait_closed();
         },
         "pakiet jest za duży (2147483647 B)"},
        {"huge string length",
         [huge_string](Peer& p) {
             p.read_frame();
             p.read_frame();
             p.send_packet(huge_string);
         },
         "ciąg jest za długi (2147483647 > 98304)"},
        {"closed before the status", [](Peer& p) { p.read_frame(); }, "błąd wejścia/wyjścia: unexpected end of file"},
        {"not JSON",
         [](Peer& p) {
             p.read_frame();
             p.read_frame();
             p.send_packet(status_body("<html>"));
         },
         "nieprawidłowe dane: JSON statusu: "},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.server);
        auto r = server_ping("x", HostPort{"127.0.0.1", server.port()}, fast());
        EXPECT_FALSE(r.online) << c.name;
        ASSERT_TRUE(r.error.has_value()) << c.name;
        EXPECT_TRUE(r.error->starts_with(c.error)) << c.name << ": " << *r.error;
        EXPECT_FALSE(r.latency_ms.has_value()) << c.name;
        EXPECT_EQ(r.motd, "") << c.name;
    }
}

TEST(ServerPing, SilentServerRunsIntoTheLimits) {
    ScriptedServer server([](Peer& p) { p.wait_closed(); });
    {
        // The overall bound cuts every other wait short.
        auto options = fast();
        options.limits.total = 500ms;
        const auto start = Clock::now();
        auto r = server_ping("x", HostPort{"127.0.0.1", server.port()}, options);
        // The total limit gives the fixed text "Timed out", while running out the status limit
        // below is reported as an Io timeout.
        EXPECT_EQ(r.error, "Timed out");
        EXPECT_LT(Clock::now() - start, 2s);
    }
    {
        auto options = fast();
        options.limits.status = 200ms;
        auto r = server_ping("x", HostPort{"127.0.0.1", server.port()}, options);
        EXPECT_EQ(r.error, "błąd wejścia/wyjścia: timed out");
    }
}

TEST(ServerPing, ConnectAndNameFailuresAreIoErrors) {
    int port = 0;
    {
        // The server is torn down at once, so by the time the ping runs, connecting to its port is
        // refused.
        ScriptedServer gone([](Peer&) {});
        port = gone.port();
    }
    auto refused = server_ping("x", HostPort{"127.0.0.1", static_cast<std::uint16_t>(port)}, fast());
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_TRUE(refused.error->starts_with("błąd wejścia/wyjścia: Connection refused (os error ")) << *refused.error;

    FakeDns dns;
    // The FakeDns holds no records, so resolving the name fails and is reported as an Io error.
    auto unknown = server_ping("x", HostPort{"nowhere.example.test", 25566}, fast(dns.server()));
    ASSERT_TRUE(unknown.error.has_value());
    EXPECT_TRUE(unknown.error->starts_with("błąd wejścia/wyjścia: ")) << *unknown.error;
}

// Each server holds its answer until every server has been reached: pings made one after another
// would each wait out their limit, pings under way together all come back online.
TEST(ServerPing, LoopCarriesManyPingsAtOnce) {
    constexpr std::size_t kServers = 8;
    std::mutex mu;
    std::condition_variable all_in;
    std::size_t reached = 0;
    auto holding = [&](Peer& p) {
        p.read_frame();
        p.read_frame();
        {
            std::unique_lock lock(mu);
            ++reached;
            all_in.notify_all();
            // The predicate lets each handler go as soon as all eight have arrived. Otherwise it
            // waits at most 5 s.
            all_in.wait_for(lock, 5s, [&] { return reached == kServers; });
        }
        p.send_packet(status_body(kStatus));
        if (auto ping = p.read_frame()) p.write(*ping);
    };
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (std::size_t i = 0; i < kServers; ++i) servers.push_back(std::make_unique<ScriptedServer>(holding));

    std::vector<PingResult> results;
    std::mutex results_mu;
    {
        PingLoop loop;
        for (const auto& s : servers)
            loop.ping("x", HostPort{"127.0.0.1", s->port()}, fast(), [&](PingResult r) {
                // Results from the callbacks are collected under results_mu.
                std::lock_guard lock(results_mu);
                results.push_back(std::move(r));
            });
    }  // the loop lets its pings finish before it goes
    // All eight callbacks have run by the time the loop's scope ends.
    ASSERT_EQ(results.size(), kServers);
    for (const auto& r : results) EXPECT_TRUE(r.online) << r.error.value_or("");
}

TEST(ServerPing, IconRule) {
    // Icons pass only with the kIconPrefix prefix and under 200,000 characters: 199,999 passes and
    // 200,000 is dropped. A JPEG data URL or a missing favicon gives none.
    const std::string png(kIconPrefix);
    EXPECT_EQ(ping_icon(png + "AAAA"), png + "AAAA");
    EXPECT_EQ(ping_icon(png + std::string(199'999 - png.size(), 'A'))->size(), 199'999u);
    EXPECT_FALSE(ping_icon(png + std::string(200'000 - png.size(), 'A')).has_value());
    EXPECT_FALSE(ping_icon("data:image/jpeg;base64,AAAA").has_value());
    EXPECT_FALSE(ping_icon(std::nullopt).has_value());
}

}  // namespace
}  // namespace mv::protocol
