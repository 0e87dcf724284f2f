#include "mv/common/services.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include <fmt/format.h>

#include "mv/fakes/test_env.hpp"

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
    for (const auto& s : service_table()) {
        EXPECT_TRUE(keys.insert(s.key).second) << s.key;
        EXPECT_TRUE(s.base.starts_with("https://")) << s.base;
        EXPECT_FALSE(s.base.ends_with("/")) << s.base;
    }
    mv::fakes::set_env("MARVOLT_XBL_XSTS_BASE", "http://localhost:4321");
    EXPECT_EQ(service_base(Service::XblXsts).base, "http://localhost:4321");
    mv::fakes::set_env("MARVOLT_XBL_XSTS_BASE", nullptr);
    EXPECT_EQ(service_base(Service::XblXsts).base, "https://xsts.auth.xboxlive.com");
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
    for (const auto& c : cases) EXPECT_EQ(is_on_base_host(c.base, c.url), c.on) << c.base << " " << c.url;
}

}  // namespace
}  // namespace mv
