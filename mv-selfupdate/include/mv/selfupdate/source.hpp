#pragma once
// Where launcher releases come from, when self-update must not run, and the small requests to the
// release server.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/http/client.hpp"
#include "mv/common/services.hpp"
#include "mv/platform/environment.hpp"

namespace mv::selfupdate {

inline constexpr std::string_view kNoUpdateEnv = "MARVOLT_NO_UPDATE";
inline constexpr std::string_view kUpdateBaseEnv = "MARVOLT_UPDATE_BASE";
inline constexpr std::string_view kUpdateUserAgent = "MarvoltLauncher/0.1.0";
// The launcher's own checkout holds its top build file, which names the project; a CMake build folder
// (one holding "CMakeCache.txt") directly inside that checkout is its build output.
inline constexpr std::string_view kDevProjectManifest = "CMakeLists.txt";
inline constexpr std::string_view kDevProjectDeclaration = "project(marvolt";
inline constexpr std::string_view kBuildFolderMarker = "CMakeCache.txt";

using SelfUpdateLog = std::function<void(std::string_view text)>;

// The built-in release base (the maker's release server, no trailing "/").
std::string_view builtin_update_base();

// The release base the launcher decided at start: MARVOLT_UPDATE_BASE when it passed
// `is_allowed_update_base` (trailing "/" removed), else the built-in base; a refused value is logged
// through `log` at every call.
std::string update_base_url(const ServiceBases& bases, const SelfUpdateLog& log);

// The built-in base itself, or plain http to exactly "localhost" / "127.0.0.1" with only letters,
// digits and "-./:_" after the scheme: a test server, never another host, a user part or a query.
bool is_allowed_update_base(std::string_view text);

// Why self-update must not run: a non-empty MARVOLT_NO_UPDATE, or an executable inside the
// development project's build output. Nothing when it may run.
std::optional<std::string> self_update_disabled(const platform::EnvReader& env, const std::filesystem::path& exe_path);

// Whether the executable lies somewhere inside a build folder of a checkout of this project, so that a
// developer's build never replaces itself with a published release.
bool runs_from_build_output(const std::filesystem::path& exe_path);

// The settings every self-update request uses: 15 s to connect, 30 s to the head, `body_seconds` for
// the body, error statuses as errors carrying the status. `ca_file` is only ever set by tests.
std::unique_ptr<http::Agent> make_update_agent(std::uint64_t body_seconds, const std::filesystem::path& ca_file = {});

// GET with "cb" = minutes since 1970 and "Cache-Control: no-cache", so that no cache between us and
// the server hands out a stale manifest. Not found (404) is an empty optional; any other failure and
// a body over `limit` bytes are "{url}: {what}".
Result<std::optional<std::string>> fetch_no_cache(const http::Agent& agent, std::string_view url, std::uint64_t limit);

// Major, minor and patch of a version text, split at ".", "-" and "+"; a piece that is missing, empty,
// not all digits or too large for 64 bits is 0.
std::array<std::uint64_t, 3> version_triple(std::string_view version);

}  // namespace mv::selfupdate
