/*
 * Tests SRV lookup and host resolution against FakeDns, an in-process server whose records are
 * added per name and whose address goes into DnsSettings. srv_lookup_step turns a host and port
 * into a target. It returns the input unchanged when there is no usable record, when no lookup is
 * needed, or when the deadline passes. resolve_host turns a target into addresses, each carrying
 * the port, and fails with the caller's timeout text.
 */
#include <gtest/gtest.h>

#include "mv/protocol/dns.hpp"
#include "support.hpp"

namespace mv::protocol {
namespace {

using namespace std::chrono_literals;
using test::FakeDns;

Deadline in(std::chrono::milliseconds d) { return Clock::now() + d; }

TEST(SrvLookup, ChoosesLowestPriorityThenHighestWeightThenFirst) {
    FakeDns dns;
    dns.add("_minecraft._tcp.prio.test", FakeDns::srv(10, 0, 1111, "ten.test"));
    dns.add("_minecraft._tcp.prio.test", FakeDns::srv(5, 0, 2222, "five.test"));
    dns.add("_minecraft._tcp.weight.test", FakeDns::txt("v=other"));
    dns.add("_minecraft._tcp.weight.test", FakeDns::srv(5, 1, 1111, "light.test"));
    dns.add("_minecraft._tcp.weight.test", FakeDns::srv(5, 9, 2222, "heavy.test"));
    dns.add("_minecraft._tcp.tie.test", FakeDns::srv(5, 5, 1111, "first.test"));
    dns.add("_minecraft._tcp.tie.test", FakeDns::srv(5, 5, 2222, "second.test"));
    dns.add("_minecraft._tcp.zero.test", FakeDns::srv(0, 0, 0, "zero.example.test"));
    dns.add("_minecraft._tcp.root.test", FakeDns::srv(0, 0, 3333, ""));
    dns.add("_minecraft._tcp.Mixed.Case.test", FakeDns::srv(0, 0, 4444, "mixed.example"));
    dns.add("nosrv.test", FakeDns::a("127.0.0.1"));
    const DnsSettings settings{dns.server()};

    // prio: priority 5 beats 10. weight: the TXT record is ignored and weight 9 beats 1. tie: the
    // record added first wins. A record with port 0 is still followed, but an empty target leaves
    // the input as it was. A name with only an A record, or none at all, keeps the original
    // target.
    const std::pair<HostPort, HostPort> cases[] = {
        {{"prio.test", 25565}, {"five.test", 2222}},    {{"weight.test", 25565}, {"heavy.test", 2222}},
        {{"tie.test", 25565}, {"first.test", 1111}},    {{"zero.test", 25565}, {"zero.example.test", 0}},
        {{"root.test", 25565}, {"root.test", 25565}},   {{"Mixed.Case.test", 25565}, {"mixed.example", 4444}},
        {{"nosrv.test", 25565}, {"nosrv.test", 25565}}, {{"unknown.test", 25565}, {"unknown.test", 25565}},
    };
    for (const auto& [in_target, expected] : cases) {
        EXPECT_EQ(srv_lookup_step(in_target, settings, in(3s)), expected) << in_target.host;
    }
}

TEST(SrvLookup, SkipsTargetsThatNeedNoLookup) {
    FakeDns dns;
    // Every host gets an SRV record, yet none is asked for. A port other than 25565, IP literals,
    // localhost and a name with an empty label all skip the lookup.
    for (const char* host : {"prio.test", "127.0.0.1", "::1", "localhost", "bad..name.test"}) {
        dns.add(fmt::format("_minecraft._tcp.{}", host), FakeDns::srv(0, 0, 1, "elsewhere.test"));
    }
    const DnsSettings settings{dns.server()};
    const HostPort cases[] = {
        {"prio.test", 25566}, {"127.0.0.1", 25565}, {"::1", 25565}, {"localhost", 25565}, {"bad..name.test", 25565},
    };
    for (const auto& target : cases) EXPECT_EQ(srv_lookup_step(target, settings, in(3s)), target) << target.host;
    EXPECT_TRUE(dns.queries().empty()) << dns.queries().front();
}

TEST(SrvLookup, ASilentServerLeavesTheTargetAtTheDeadline) {
    FakeDns dns;
    dns.set_silent(true);
    const auto start = Clock::now();
    // The silent server never answers, so the step waits out the 300 ms deadline and returns the
    // target unchanged. The 250 ms and 2 s bounds check that it waited, but not much longer.
    EXPECT_EQ(srv_lookup_step({"slow.test", 25565}, {dns.server()}, in(300ms)), (HostPort{"slow.test", 25565}));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
}

TEST(ResolveHost, UsesLiteralsAsTheyAreAndAsksTheServerForNames) {
    FakeDns dns;
    dns.add("mc.example.test", FakeDns::a("127.0.0.7"));
    const DnsSettings settings{dns.server()};
    // An IP literal resolves to itself without a query.
    auto literal = resolve_host({"::1", 25565}, settings, in(3s), "t");
    ASSERT_TRUE(literal.has_value());
    EXPECT_EQ(literal->front().ip, "::1");

    auto named = resolve_host({"mc.example.test", 4000}, settings, in(3s), "t");
    ASSERT_TRUE(named.has_value()) << named.error().text;
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ(named->front().ip, "127.0.0.7");
    EXPECT_EQ(named->front().port, 4000);

    EXPECT_FALSE(resolve_host({"missing.example.test", 1}, settings, in(3s), "t").has_value());
    dns.set_silent(true);
    // The last argument is the text used when the deadline passes, and the resulting IoError
    // carries it with its second field set to true.
    auto slow = resolve_host({"slow.example.test", 1}, settings, in(200ms), "late");
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error(), (IoError{"late", true}));
}

}  // namespace
}  // namespace mv::protocol
