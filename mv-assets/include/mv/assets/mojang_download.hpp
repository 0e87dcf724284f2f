#pragma once
// Downloads from Mojang's servers: the host allow-list, the one shared HTTP agent, the verified file
// download (partial file, exact size, SHA-1, rename into place), the retry policy and the worker loop of
// the parallel asset download. Everything here blocks the calling thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "mv/http/download.hpp"
#include "mv/common/error.hpp"
#include "mv/http/client.hpp"
#include "mv/http/retry.hpp"
#include "mv/common/services.hpp"
#include "mv/platform/environment.hpp"

namespace mv::assets {

namespace fs = std::filesystem;

// The error of the Mojang downloads and of the Minecraft data built on them.
class AssetsError {
public:
    enum class Kind { Io, Download };

    static AssetsError io(std::string os_text) { return AssetsError(Kind::Io, std::move(os_text)); }
    static AssetsError io(const std::error_code& ec);
    static AssetsError download(std::string message) { return AssetsError(Kind::Download, std::move(message)); }

    Kind kind() const { return kind_; }
    // The I/O error's text, or the download message.
    const std::string& message() const { return message_; }
    // What the user sees: "błąd wejścia/wyjścia: {}" or "błąd pobierania: {}".
    std::string text() const;
    Error to_error() const { return Error(text()); }

    bool operator==(const AssetsError&) const = default;

private:
    AssetsError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// A failed attempt, with whether the retry policy may try it again.
using DownloadFailure = http::Retryable<AssetsError>;

template <typename T>
using Attempt = std::expected<T, DownloadFailure>;

// The five Mojang hosts, each with its production base and the base requests actually go to. Outside
// tests both are the same. A loopback override (MARVOLT_<SERVICE>_BASE) lets a fake stand in: an address
// that Mojang's metadata names on a production host is then sent to that host's override instead.
struct MojangHost {
    Service service;
    std::string builtin;    // "https://host"
    std::string effective;  // the same, or a loopback override
};

class MojangHosts {
public:
    static MojangHosts production();
    // Each host with the effective base the launcher decided at start.
    static MojangHosts from_bases(const ServiceBases& bases);

    const std::vector<MojangHost>& hosts() const { return hosts_; }
    std::string effective(Service s) const;
    // The address to request: one on a production base moves to that host's effective base (path and
    // query kept); any other address is returned unchanged.
    std::string route(std::string_view url) const;

private:
    std::vector<MojangHost> hosts_;
};

inline constexpr std::string_view kManifestPath = "/mc/game/version_manifest_v2.json";

// The address is "https://" and exactly one of the five hosts, followed by nothing or by "/", "?" or
// "#" (no port, no user part, case-sensitive). A loopback override is accepted as its host's stand-in.
// Failure: Download "address outside the Mojang servers: {}".
std::expected<void, AssetsError> check_mojang_host(const MojangHosts& hosts, std::string_view url);

// Threads of one parallel asset download.
inline constexpr std::size_t kMaxDownloadWorkers = 12;

// The agent every Mojang request goes through: created once per process and authority file, on first
// use, with a connection pool shared by all threads and large enough to keep one connection per download
// worker. `ca_file` is the composition's extra trusted authority (empty outside tests).
const http::Agent& mojang_agent(const fs::path& ca_file);

struct DownloadSettings {
    std::string manifest_url;  // "https://" + version-metadata host + kManifestPath
    std::string object_base;   // "https://" + resources host, no trailing "/"
    std::chrono::milliseconds retry_delay{500};
    MojangHosts hosts = MojangHosts::production();
    fs::path ca_file;  // the agent's extra trusted authority (mojang_agent)
    // How the retry policy waits; empty: the calling thread sleeps. Tests count the waits here.
    http::Sleep sleep;
};

// The production settings on the launcher's effective bases.
DownloadSettings download_settings(const ServiceBases& bases, fs::path ca_file);

// Whether a failed request may succeed when tried again: anything but an error status, and of those
// 408, 429 and every 5xx.
bool is_retryable_http_failure(const Error& e);

using ByteCallback = std::function<void(std::uint64_t)>;

// GET `url` into "<name>.<pid>.part" beside `destination`, checking the exact size while it streams and
// the SHA-1 at the end, then renames it over the destination (the shared download, without resume; every
// failure deletes the partial file).
Attempt<void> download_file_verified(const http::Agent& agent, const MojangHosts& hosts, std::string_view url,
                                     const fs::path& destination, std::uint64_t expected_size,
                                     std::string_view expected_sha1, const ByteCallback& on_bytes);

// "<file name>.<pid>.part" in the target's folder; "plik" stands in for a name that is missing or not UTF-8.
fs::path partial_file_path(const fs::path& target);

// The last step of a download or a write through a partial file: rename `part` over `target`. When the
// rename fails and a regular file already stands at the target (another process got there first), that
// file is accepted if `accept_existing` says it holds what we were about to put there.
using RenameFn = http::download::RenameFn;
std::expected<void, AssetsError> commit_partial_file(const fs::path& part, const fs::path& target,
                                                     const std::function<bool(const fs::path&)>& accept_existing,
                                                     const RenameFn& rename = {});

inline constexpr int kMaxAttempts = 4;

// At most four attempts, only while the failure is retryable, waiting the retry delay and doubling it
// after every failed attempt (500 ms, 1 s, 2 s). `op` takes back its own progress when it fails.
template <typename F>
auto download_with_retries(const DownloadSettings& settings, F&& op) -> decltype(op()) {
    auto delay = settings.retry_delay;
    for (int attempt = 1;; ++attempt) {
        auto result = op();
        if (result || !result.error().retry || attempt >= kMaxAttempts) return result;
        http::pause(settings.sleep, delay);
        delay *= 2;
    }
}

// An asset object as the download needs it.
struct ObjectRef {
    std::string hash;  // 40 lower-case hex digits: the file name and the expected SHA-1
    std::uint64_t size = 0;
    bool operator==(const ObjectRef&) const = default;
};

// assets/objects/<first two of hash>/<hash>
fs::path asset_object_path(const fs::path& assets_dir, std::string_view hash);

// What the worker threads of one parallel asset download share.
struct DownloadPoolState {
    std::vector<ObjectRef> pending_objects;
    DownloadSettings settings;
    fs::path assets_dir;

    std::atomic<std::size_t> next_index{0};
    std::atomic<bool> abort{false};
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<std::uint64_t> objects_done{0};
    std::atomic<std::size_t> finished_workers{0};

    std::mutex first_error_mutex;
    std::optional<AssetsError> first_error;

    // Keeps the first error, drops any later one.
    void record_failure(AssetsError error);
    std::optional<AssetsError> take_first_error();
};

// The body of one worker thread: takes objects until the queue is empty or a sibling has failed.
void download_worker(DownloadPoolState& state);

// The byte callback of one object attempt.
void add_object_bytes(std::uint64_t& attempt_bytes, DownloadPoolState& state, std::uint64_t n);

// Adds n to `bytes_done` and reports when at least 100 ms have passed since `last_report` (a clock
// reading earlier than the last report counts as no time passed).
inline constexpr std::chrono::milliseconds kFileProgressInterval{100};
template <typename Record>
void throttled_file_progress(Record& record, std::chrono::steady_clock::time_point& last_report,
                             const std::function<void(const Record&)>& report, std::uint64_t n,
                             std::chrono::steady_clock::time_point now) {
    record.bytes_done += n;
    const auto elapsed = now > last_report ? now - last_report : std::chrono::steady_clock::duration::zero();
    if (elapsed < kFileProgressInterval) return;
    last_report = now;
    report(record);
}

}  // namespace mv::assets
