/*
 * Tests how each service's base address is chosen, checked and compared. `effective_base` takes an
 * optional environment override and either accepts it, trimmed of surrounding spaces and a
 * trailing slash, or keeps the built-in base and returns a warning naming the variable and the
 * value. `ServiceBases::from_lookup` makes that choice once per service from a name-to-value
 * lookup and keeps the bases and warnings. `service_table` lists every service with its key and
 * built-in base. `is_on_base_host` decides whether a URL lies on a base's scheme, host and port.
 */
#include "mv/common/services.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>

#include <fmt/format.h>

namespace mv {
namespace {

TEST(Services, OverrideRuleHonoursOnlyPlainHttpLoopback) {
    struct Case {
        std::string_view value;
        std::optional<std::string_view> base;  // nothing: refused, the built-in base stays
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"  http://localhost:8080/api/v1/  ", "http://localhost:8080/api/v1"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"https://friends.marvolt.net/", "https://friends.marvolt.net"},
        {"http://127.0.0.1@evil.com", std::nullopt},
        {"http://user@127.0.0.1:80", std::nullopt},
        {"http://127.0.0.1.evil.com", std::nullopt},
        {"http://localhost.evil.com:80", std::nullopt},
        {"http://localhostx:80", std::nullopt},
        {"https://127.0.0.1:8080", std::nullopt},
        {"HTTP://127.0.0.1:8080", std::nullopt},
        {"http://LOCALHOST:8080", std::nullopt},
        {"http://127.0.0.1:8080/?x=1", std::nullopt},
        {"http://127.0.0.1:8080/#x", std::nullopt},
        {"http://127.0.0.1:8080/a b", std::nullopt},
        {"http://127.0.0.1\\@evil.com", std::nullopt},
        {"http://[::1]:8080", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"https://friends.marvolt.net/other", std::nullopt},
        {"https://evil.com", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto eff = effective_base(Service::Friends, c.value);
        if (c.base) {
            EXPECT_EQ(eff.base, *c.base) << c.value;
            EXPECT_FALSE(eff.warning) << c.value;
        } else {
            EXPECT_EQ(eff.base, "https://friends.marvolt.net") << c.value;
            ASSERT_TRUE(eff.warning) << c.value;
            EXPECT_EQ(*eff.warning, fmt::format("MARVOLT_FRIENDS_BASE ignored (address not allowed): {}",
                                                std::string(c.value).substr(c.value.find_first_not_of(' '))));
        }
    }
}

TEST(Services, UnsetBlankOrNonUtf8OverrideQuietlyGivesTheBuiltInBase) {
    // Unset, blank and non-UTF-8 values are not refused addresses, so they give the built-in base
    // with no warning at all.
    for (auto v : {std::optional<std::string_view>{}, std::optional<std::string_view>{"  "},
                   std::optional<std::string_view>{"http://127.0.0.1:1/\xFF"}}) {
        const auto eff = effective_base(Service::Update, v);
        EXPECT_EQ(eff.base, "https://releases.marvolt.net");
        EXPECT_FALSE(eff.warning);
    }
}

TEST(Services, EnvironmentVariableNamesAndReading) {
    EXPECT_EQ(service_env_name(Service::MsLive), "MARVOLT_MS_LIVE_BASE");
    EXPECT_EQ(service_env_name(Service::McServices), "MARVOLT_MC_SERVICES_BASE");
    std::set<std::string_view> keys;
    // Each entry must have a distinct key, an https base and no trailing slash, so a joined path
    // never gets a double slash.
    for (const auto& s : service_table()) {
        EXPECT_TRUE(keys.insert(s.key).second) << s.key;
        EXPECT_TRUE(s.base.starts_with("https://")) << s.base;
        EXPECT_FALSE(s.base.ends_with("/")) << s.base;
    }
}

TEST(Services, BasesAreDecidedOnceFromTheLookup) {
    // `std::less<>` lets `find` take the `string_view` the lookup receives without building a
    // string.
    const std::map<std::string, std::string, std::less<>> env{
        {"MARVOLT_XBL_XSTS_BASE", "http://localhost:4321/"},
        {"MARVOLT_FRIENDS_BASE", "https://evil.example"},
    };
    const ServiceBases bases = ServiceBases::from_lookup([&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
    EXPECT_EQ(bases.base(Service::XblXsts), "http://localhost:4321");
    EXPECT_FALSE(bases.warning(Service::XblXsts));
    EXPECT_EQ(bases.base(Service::Friends), "https://friends.marvolt.net");
    // Only the refused override produces a warning; the accepted one adds none.
    EXPECT_EQ(bases.warnings(),
              std::vector<std::string>{"MARVOLT_FRIENDS_BASE ignored (address not allowed): https://evil.example"});
    for (const auto& s : service_table()) {
        if (s.service != Service::XblXsts) {
            EXPECT_EQ(bases.base(s.service), s.base) << s.key;
        }
        // `production()` reads no environment, so every service has its built-in base.
        EXPECT_EQ(ServiceBases::production().base(s.service), s.base) << s.key;
    }
}

TEST(Services, HostRuleComparesAgainstTheEffectiveBase) {
    const struct {
        std::string_view base, url;
        bool on;
    } cases[] = {
        {"https://textures.minecraft.net", "https://textures.minecraft.net/texture/abc", true},
        {"https://textures.minecraft.net", "https://textures.minecraft.net", true},
        {"https://textures.minecraft.net", "https://textures.minecraft.net?x", true},
        {"https://textures.minecraft.net", "http://textures.minecraft.net/texture/abc", false},
        {"https://textures.minecraft.net", "https://textures.minecraft.net:443/t", false},
        {"https://textures.minecraft.net", "https://textures.minecraft.net.evil.com/t", false},
        {"https://textures.minecraft.net", "https://evil.com@textures.minecraft.net/t", false},
        {"https://textures.minecraft.net", "https://textures.minecraft.net@evil.com/t", false},
        {"https://textures.minecraft.net", "https://TEXTURES.minecraft.net/t", false},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000/texture/abc", true},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5001/texture/abc", false},
    };
    // A match needs the same scheme and the exact host and port text, followed by the end, '/' or
    // '?'. An explicit ":443", an uppercase host, a longer host name or user info all count as off
    // the base.
    for (const auto& c : cases) EXPECT_EQ(is_on_base_host(c.base, c.url), c.on) << c.base << " " << c.url;
}

}  // namespace
}  // namespace mv
