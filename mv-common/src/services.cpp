/*
 * Maps each service to a built-in base address and lets one environment variable per service
 * replace it, but only with that same address or with a plain-http loopback address.
 * effective_base checks and trims the raw value, is_allowed_override decides whether to accept it,
 * and ServiceBases keeps one result per service, with a warning for each refused value. url_origin
 * and is_on_base_host then check that a URL stays on the origin of a chosen base.
 */
#include "mv/common/services.hpp"

#include <array>

#include <fmt/format.h>

#include "mv/common/utf8.hpp"

namespace mv {
namespace {

// The maker's own hosts are ours to choose; the others are the public services' production hosts.
constexpr std::array kServices{
    ServiceInfo{Service::MsLive, "MS_LIVE", "https://login.live.com"},
    ServiceInfo{Service::MsLogin, "MS_LOGIN", "https://login.microsoftonline.com"},
    ServiceInfo{Service::XblUser, "XBL_USER", "https://user.auth.xboxlive.com"},
    ServiceInfo{Service::XblXsts, "XBL_XSTS", "https://xsts.auth.xboxlive.com"},
    ServiceInfo{Service::McServices, "MC_SERVICES", "https://api.minecraftservices.com"},
    ServiceInfo{Service::McSession, "MC_SESSION", "https://sessionserver.mojang.com"},
    ServiceInfo{Service::MojangApi, "MOJANG_API", "https://api.mojang.com"},
    ServiceInfo{Service::MojangMeta, "MOJANG_META", "https://piston-meta.mojang.com"},
    ServiceInfo{Service::Resources, "RESOURCES", "https://resources.download.minecraft.net"},
    ServiceInfo{Service::MojangLauncher, "MOJANG_LAUNCHER", "https://launcher.mojang.com"},
    ServiceInfo{Service::MojangLauncherMeta, "MOJANG_LAUNCHERMETA", "https://launchermeta.mojang.com"},
    ServiceInfo{Service::MojangPiston, "MOJANG_PISTON", "https://piston-data.mojang.com"},
    ServiceInfo{Service::Textures, "TEXTURES", "https://textures.minecraft.net"},
    ServiceInfo{Service::Friends, "FRIENDS", "https://friends.marvolt.net"},
    ServiceInfo{Service::Hosting, "HOSTING", "https://hosting.marvolt.net"},
    ServiceInfo{Service::Content, "CONTENT", "https://content.marvolt.net"},
    ServiceInfo{Service::Update, "UPDATE", "https://releases.marvolt.net"},
};

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

bool allowed_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '_';
}

}  // namespace

std::span<const ServiceInfo> service_table() { return kServices; }

const ServiceInfo& service_info(Service s) {
    for (const auto& info : kServices)
        if (info.service == s) return info;
    return kServices.front();  // unreachable while the table lists every enumerator
}

// The variable name is the service's table key placed between a fixed prefix and "_BASE".
std::string service_env_name(Service s) { return fmt::format("MARVOLT_{}_BASE", service_info(s).key); }

bool is_allowed_override(std::string_view builtin_base, std::string_view value) {
    const std::string_view t = strip_trailing_slashes(value);
    // Trailing slashes are stripped first, so the built-in base with any number of slashes
    // appended still matches.
    if (t == builtin_base) return true;
    constexpr std::string_view kScheme = "http://";
    if (!t.starts_with(kScheme)) return false;
    const std::string_view rest = t.substr(kScheme.size());
    const std::string_view host = rest.substr(0, rest.find_first_of(":/"));
    if (host != "127.0.0.1" && host != "localhost") return false;
    // Every character after the scheme, including port and path, must be an ASCII letter, a digit
    // or one of "-._/:", so queries, '@' and percent-escapes are refused.
    for (char c : rest)
        if (!allowed_char(c)) return false;
    return true;
}

EffectiveBase effective_base(Service s, std::optional<std::string_view> override_value) {
    const ServiceInfo& info = service_info(s);
    EffectiveBase out{std::string(info.base), std::nullopt};
    // Ill-formed UTF-8, like an absent value or a blank one, keeps the built-in base and records
    // no warning.
    if (!override_value || !utf8::is_valid(*override_value)) return out;
    const std::string_view trimmed = utf8::trim(*override_value);
    if (trimmed.empty()) return out;
    if (is_allowed_override(info.base, trimmed)) {
        out.base = std::string(strip_trailing_slashes(trimmed));
    } else {
        out.warning = fmt::format("{} ignored (address not allowed): {}", service_env_name(s), trimmed);
    }
    return out;
}

ServiceBases ServiceBases::production() {
    ServiceBases out;
    for (const auto& info : kServices) out.bases_[index(info.service)] = {std::string(info.base), std::nullopt};
    return out;
}

ServiceBases ServiceBases::from_lookup(const Lookup& env) {
    ServiceBases out;
    for (const auto& info : kServices) {
        // An empty lookup function leaves every service on its built-in base.
        const std::optional<std::string> value = env ? env(service_env_name(info.service)) : std::nullopt;
        out.bases_[index(info.service)] = effective_base(info.service, value);
    }
    return out;
}

std::vector<std::string> ServiceBases::warnings() const {
    std::vector<std::string> out;
    for (const auto& b : bases_)
        if (b.warning) out.push_back(*b.warning);
    return out;
}

std::string_view url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const auto end = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(0, end);
}

bool is_on_base_host(std::string_view effective_base, std::string_view url) {
    const std::string_view origin = url_origin(effective_base);
    // Origins are compared byte for byte, so a different port, scheme or letter case counts as a
    // different host.
    if (origin.empty() || !(origin.starts_with("https://") || origin.starts_with("http://"))) return false;
    return url_origin(url) == origin;
}

}  // namespace mv
