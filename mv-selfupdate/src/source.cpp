/*
 * Supplies where updates come from and the network helpers the updater uses. The base URL comes
 * from the service table, and each agent gets fixed connect and header limits. A cache-busting GET
 * turns a 404 into "nothing published". A parser turns version strings into numeric triples.
 * Self-update is switched off by a non-empty environment variable or when the launcher runs from
 * this project's build output.
 */
#include "mv/selfupdate/source.hpp"

#include <charconv>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/services.hpp"

namespace mv::selfupdate {

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(15);
constexpr auto kHeadLimit = std::chrono::seconds(30);
constexpr std::uint64_t kSmallFileBodySeconds = 30;
// Caps how much of the project's build file is read while searching for its declaration.
constexpr std::size_t kManifestReadLimit = 256 * 1024;

std::uint64_t minutes_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(since).count();
    // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned value.
    return minutes < 0 ? 0 : static_cast<std::uint64_t>(minutes);
}

// The top build file of this project's checkout: a plain file that declares the project. Another
// project's build folder, or a file that cannot be read, does not count.
bool is_this_project(const std::filesystem::path& manifest) {
    if (!is_plain_file(manifest, Links::Refuse)) return false;
    auto text = read_file(manifest, kManifestReadLimit);
    return text && text->find(kDevProjectDeclaration) != std::string::npos;
}

std::uint64_t piece_value(std::string_view piece) {
    // A piece that is empty or not wholly digits counts as 0: "2a" gives 0, and "1.x.3" gives
    // {1,0,3}.
    if (piece.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
    return value;
}

}  // namespace

std::string_view builtin_update_base() { return service_info(Service::Update).base; }

bool is_allowed_update_base(std::string_view text) { return is_allowed_override(builtin_update_base(), text); }

std::string update_base_url(const ServiceBases& bases, const SelfUpdateLog& log) {
    if (const auto& warning = bases.warning(Service::Update); warning && log) log(*warning);
    return bases.base(Service::Update);
}

bool runs_from_build_output(const std::filesystem::path& exe_path) {
    // Walks upward from the executable's folder. A folder holding the build marker, whose parent
    // holds this project's build file, means a development build.
    for (std::filesystem::path dir = exe_path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const std::filesystem::path parent = dir.parent_path();
        if (!parent.empty() && parent != dir && is_plain_file(dir / kBuildFolderMarker, Links::Refuse) &&
            is_this_project(parent / kDevProjectManifest))
            return true;
        // The root is its own parent, so the walk stops here.
        if (parent == dir) break;  // the root is its own parent
    }
    return false;
}

std::optional<std::string> self_update_disabled(const platform::EnvReader& env, const std::filesystem::path& exe_path) {
    if (env) {
        // Any non-empty value disables updates, including "0".
        if (auto v = env(kNoUpdateEnv); v && !v->empty()) return std::string("ustawiono MARVOLT_NO_UPDATE");
    }
    if (runs_from_build_output(exe_path))
        return std::string("launcher uruchomiono z folderu wyjściowego jego projektu deweloperskiego");
    return std::nullopt;
}

std::unique_ptr<http::Agent> make_update_agent(std::uint64_t body_seconds, const std::filesystem::path& ca_file) {
    http::AgentOptions options;
    options.settings.connect_timeout = kConnectLimit;
    options.settings.head_timeout = kHeadLimit;
    options.settings.body_timeout = std::chrono::seconds(body_seconds);
    options.settings.status_as_answer = false;
    options.settings.user_agent = std::string(kUpdateUserAgent);
    options.ca_file = ca_file;
    return std::make_unique<http::Agent>(std::move(options));
}

Result<std::optional<std::string>> fetch_no_cache(const http::Agent& agent, std::string_view url, std::uint64_t limit) {
    // The separator depends on the URL: "m.json" becomes "m.json?cb=N", and "a?v=1" becomes
    // "a?v=1&cb=N". N changes once a minute, so requests within the same minute share one URL.
    const char separator = url.find('?') == std::string_view::npos ? '?' : '&';
    auto request = http::Request::get(fmt::format("{}{}cb={}", url, separator, minutes_since_epoch()));
    request.header("Cache-Control", "no-cache");
    request.body_limit = static_cast<std::size_t>(limit);
    auto response = agent.send(request);
    if (!response) {
        // A 404 means nothing is published, whether the agent reports it as an error or as a
        // response status.
        if (http::status_of(response.error()) == 404) return std::optional<std::string>{};
        // Every other failure names the URL it came from.
        return fail("{}: {}", url, response.error().display());
    }
    if (response->status == 404) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(response->body));
}

std::array<std::uint64_t, 3> version_triple(std::string_view version) {
    std::array<std::uint64_t, 3> out{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (start > version.size()) break;  // fewer pieces than three
        const std::size_t end = version.find_first_of(".-+", start);
        const std::string_view piece =
            version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out[i] = piece_value(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace mv::selfupdate
