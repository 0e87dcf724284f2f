#pragma once
// Every outside service the launcher talks to, with its production base address, in one table.
// Each may be pointed at a local fake with MARVOLT_<SERVICE>_BASE; only plain http on the loopback
// names is honoured, so an environment variable can never send a token or a download anywhere else.
// Code that checks "https:// plus an allowed host" checks against the effective base, so a fake on
// loopback passes the same rule.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

enum class Service {
    MsLive,              // Microsoft account (live) sign-in: device code, token, refresh
    MsLogin,             // Microsoft identity platform
    XblUser,             // Xbox Live user authentication
    XblXsts,             // Xbox Live XSTS
    McServices,          // Minecraft services: login with Xbox, profile, skins
    McSession,           // Mojang session server
    MojangApi,           // Mojang player lookup
    MojangMeta,          // Mojang version metadata (version manifest)
    Resources,           // Minecraft resources host (asset objects)
    MojangLauncher,      // Mojang launcher host
    MojangLauncherMeta,  // Mojang launcher metadata (older version descriptions and asset indexes)
    MojangPiston,        // Mojang game data (client archives)
    Textures,            // skin texture host
    Friends,             // the maker's friends and cosmetics service
    Hosting,             // the maker's web host: hosting dashboard and its launcher API
    Content,             // the maker's content server: feed, pictures, cape images
    Update,              // the maker's release server: game and launcher releases
};

struct ServiceInfo {
    Service service;
    std::string_view key;   // the part of MARVOLT_<KEY>_BASE
    std::string_view base;  // production base: "https://" and a host, no path unless the service has one
};

std::span<const ServiceInfo> service_table();
const ServiceInfo& service_info(Service s);

// Name of the environment variable that redirects the service ("MARVOLT_FRIENDS_BASE").
std::string service_env_name(Service s);

struct EffectiveBase {
    std::string base;                    // never ends in "/"
    std::optional<std::string> warning;  // set when an override was given but refused: for the log
};

// Decides the base from the override value (`override_value` is the variable's value, or nothing when
// unset). A pure function so the rule can be tested without touching the environment.
EffectiveBase effective_base(Service s, std::optional<std::string_view> override_value);

inline constexpr std::size_t kServiceCount = static_cast<std::size_t>(Service::Update) + 1;

// The effective base of every service, decided once when the launcher starts and handed to every part
// that talks to a service. Nothing else reads MARVOLT_<SERVICE>_BASE.
class ServiceBases {
public:
    // The value of one environment variable, or nothing when it is unset.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

    // Every production base.
    static ServiceBases production();
    // Each base with its MARVOLT_<SERVICE>_BASE override applied (`effective_base`); refused overrides
    // keep their warning for the log.
    static ServiceBases from_lookup(const Lookup& env);

    const std::string& base(Service s) const { return bases_[index(s)].base; }
    // The line to log for a refused override of this service, or nothing.
    const std::optional<std::string>& warning(Service s) const { return bases_[index(s)].warning; }
    // Every refused override's line, in the table's order.
    std::vector<std::string> warnings() const;

private:
    static std::size_t index(Service s) { return static_cast<std::size_t>(s); }
    std::array<EffectiveBase, kServiceCount> bases_;
};

// The override rule: after removing trailing "/", the text equals the built-in base, or it is
// "http://" + exactly "127.0.0.1" or "localhost" (case-sensitive), followed by nothing or by ":" or
// "/", with only ASCII letters, digits and "-./:_" after the scheme. So no user part ("@"), no query,
// no fragment, no look-alike host ("127.0.0.1.example.com"), no https to a loopback name.
bool is_allowed_override(std::string_view builtin_base, std::string_view value);

// "https://" + exactly the host of the effective base (the same scheme, host and port), the check that
// keeps a request on its service. For a loopback base the scheme is its "http://".
bool is_on_base_host(std::string_view effective_base, std::string_view url);

// The scheme and authority of an address ("https://host:port"), the text up to the first "/", "?" or
// "#" after "://"; empty when the text has no "://".
std::string_view url_origin(std::string_view url);

}  // namespace mv
