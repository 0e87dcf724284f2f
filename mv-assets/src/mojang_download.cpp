/*
 * Words download failures as asset errors, decides which HTTP failures are retried, keeps the
 * Mojang services' builtin origins beside their configured bases, and runs verified single-file
 * downloads. Each URL is first checked against those hosts, then routed to the effective base,
 * written through a per-process partial file and committed. Download workers share a
 * DownloadPoolState: each claims the next object index from an atomic counter, fetches the object
 * with retries and adds its bytes to shared counters. The first failure that survives its retries
 * sets abort and is kept as the pool's error, so no worker claims another object.
 */
#include "mv/assets/mojang_download.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>

#include "mv/http/download.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/utf8.hpp"

namespace mv::assets {
namespace {

// Bodies are written and hashed through pieces of this size.
constexpr std::size_t kBodyPiece = 64 * 1024;

// production() and from_bases() build one host entry for each of these services, in this order,
// and route() takes the first builtin origin that matches.
constexpr Service kMojangServices[] = {Service::MojangLauncher, Service::MojangLauncherMeta, Service::MojangMeta,
                                       Service::MojangPiston, Service::Resources};

// The failure of one object attempt as the asset download words it: the address first, I/O apart.
DownloadFailure assets_failure(const http::download::Failure& f, std::string_view url, std::uint64_t expected_size,
                               std::string_view expected_sha1) {
    using Kind = http::download::FailureKind;
    // Download failures keep the retryable flag that the download layer set.
    auto failed = [&](std::string message) {
        return DownloadFailure{AssetsError::download(std::move(message)), f.retryable};
    };
    switch (f.kind) {
        case Kind::Folder:
        case Kind::Write:
        // Folder, write and commit faults are local file-system errors, so they are worded as I/O
        // and carry no URL.
        case Kind::Commit: return DownloadFailure{AssetsError::io(f.error.display()), f.retryable};
        case Kind::TooLarge:
            return failed(fmt::format("{}: the server sent more data than announced ({} B)", url, expected_size));
        case Kind::Short: return failed(fmt::format("{}: odebrano {} B zamiast {} B", url, f.received, expected_size));
        case Kind::BadDigest:
            return failed(
                fmt::format("{}: wrong SHA-1 checksum {} instead of {}", url, f.actual_digest, expected_sha1));
        // Any other kind, such as a transport or status fault, is worded as the URL followed by
        // the error's own display.
        default: return failed(fmt::format("{}: {}", url, f.error.display()));
    }
}

}  // namespace

bool is_retryable_http_failure(const Error& e) {
    // A failure that is not an HTTP status is always retried; among statuses only 408, 429 and 5xx
    // are, so 404 gives false and 503 gives true.
    if (!http::is_status_error(e)) return true;
    const int status = http::status_of(e);
    return status == 408 || status == 429 || status >= 500;
}

AssetsError AssetsError::io(const std::error_code& ec) { return io(os_error(ec).display()); }

std::string AssetsError::text() const {
    return kind_ == Kind::Io ? fmt::format("błąd wejścia/wyjścia: {}", message_)
                             : fmt::format("błąd pobierania: {}", message_);
}

MojangHosts MojangHosts::production() {
    MojangHosts out;
    for (Service s : kMojangServices) {
        const std::string base(service_info(s).base);
        out.hosts_.push_back({s, base, base});
    }
    return out;
}

MojangHosts MojangHosts::from_bases(const ServiceBases& bases) {
    MojangHosts out;
    for (Service s : kMojangServices) out.hosts_.push_back({s, std::string(service_info(s).base), bases.base(s)});
    return out;
}

std::string MojangHosts::effective(Service s) const {
    for (const auto& h : hosts_)
        if (h.service == s) return h.effective;
    // A service missing from the list falls back to its builtin base.
    return std::string(service_info(s).base);
}

std::string MojangHosts::route(std::string_view url) const {
    const std::string_view origin = url_origin(url);
    if (origin.empty()) return std::string(url);
    for (const auto& h : hosts_)
        if (origin == h.builtin) return h.effective + std::string(url.substr(origin.size()));
    return std::string(url);
}

std::expected<void, AssetsError> check_mojang_host(const MojangHosts& hosts, std::string_view url) {
    // The origin is the text up to the first "/", "?" or "#" after the scheme, compared byte for byte:
    // a port, a user part, a capital letter or a trailing dot all make it differ.
    const std::string_view origin = url_origin(url);
    if (!origin.empty()) {
        for (const auto& h : hosts.hosts()) {
            // A builtin origin passes only over https, while a configured base passes as written,
            // whatever its scheme.
            if (origin.starts_with("https://") && origin == h.builtin) return {};
            if (origin == h.effective) return {};
        }
    }
    return std::unexpected(AssetsError::download(fmt::format("address outside the Mojang servers: {}", url)));
}

const http::Agent& mojang_agent(const fs::path& ca_file) {
    // One agent per authority file for the whole process, so that every job shares its pool; agents are
    // never removed, so a reference stays valid.
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<const http::Agent>> agents;
    std::lock_guard lock(mutex);
    // operator[] inserts an empty pointer the first time a path is seen; the agent is built under
    // the lock, so two threads never build two agents for one file.
    auto& agent = agents[ca_file];
    if (!agent) {
        http::AgentOptions o;
        o.ca_file = ca_file;
        o.pooled = true;
        o.pool_size = kMaxDownloadWorkers + 4;  // the workers and the odd metadata request beside them
        o.settings.user_agent = "Marvolt";
        o.settings.connect_timeout = std::chrono::seconds(15);
        o.settings.head_timeout = std::chrono::seconds(45);
        o.settings.body_timeout = std::chrono::seconds(900);
        o.settings.max_redirects = 10;
        o.settings.status_as_answer = false;
        o.settings.decode_content = true;
        agent = std::make_unique<const http::Agent>(std::move(o));
    }
    return *agent;
}

DownloadSettings download_settings(const ServiceBases& bases, fs::path ca_file) {
    DownloadSettings s;
    s.ca_file = std::move(ca_file);
    s.hosts = MojangHosts::from_bases(bases);
    // The manifest URL and the object base follow the configured bases, not the builtin ones.
    s.manifest_url = s.hosts.effective(Service::MojangMeta) + std::string(kManifestPath);
    s.object_base = s.hosts.effective(Service::Resources);
    return s;
}

fs::path partial_file_path(const fs::path& target) {
    const std::string name = target.filename().string();
    // An empty or non-UTF-8 name is replaced by a fixed word, and the process id keeps two
    // processes apart: target "ab/abcd" in process 412 gives "ab/abcd.412.part".
    const std::string shown = !name.empty() && utf8::is_valid(name) ? name : std::string("plik");
    return target.parent_path() / fmt::format("{}.{}.part", shown, sys::process_id());
}

std::expected<void, AssetsError> commit_partial_file(const fs::path& part, const fs::path& target,
                                                     const std::function<bool(const fs::path&)>& accept_existing,
                                                     const RenameFn& rename) {
    std::function<bool(const fs::path&)> accept = accept_existing;
    // With no predicate given, an existing target is always accepted.
    if (!accept) accept = [](const fs::path&) { return true; };
    if (auto committed = http::download::commit_partial(part, target, accept, rename); !committed) {
        // A failed commit removes the partial file so it is not left beside the target.
        remove_quietly(part);
        return std::unexpected(AssetsError::io(committed.error().display()));
    }
    return {};
}

Attempt<void> download_file_verified(const http::Agent& agent, const MojangHosts& hosts, std::string_view url,
                                     const fs::path& destination, std::uint64_t expected_size,
                                     std::string_view expected_sha1, const ByteCallback& on_bytes) {
    // A URL outside the allowed hosts is marked not retryable.
    if (auto ok = check_mojang_host(hosts, url); !ok) return std::unexpected(DownloadFailure{ok.error(), false});
    // The host check uses the URL as given, while the request goes to the routed URL; client-error
    // statuses are final, but oversize bodies and digest mismatches stay retryable.
    http::download::Spec spec{
        .url = hosts.route(url),
        .partial = partial_file_path(destination),
        .target = destination,
        .size = expected_size,
        .digest = http::download::DigestKind::Sha1,
        .digest_hex = std::string(expected_sha1),
        .accept_existing_target = true,
        .final_statuses = http::download::FinalStatuses::ClientErrors,
        .oversize_is_final = false,
        .bad_digest_is_final = false,
        .piece_size = kBodyPiece,
    };
    // The lambda captures on_bytes by reference, so it is used only while run executes.
    if (on_bytes) spec.on_progress = [&](const http::download::Progress& p) { on_bytes(p.piece); };
    if (auto done = http::download::run(agent, spec); !done)
        return std::unexpected(assets_failure(done.error(), url, expected_size, expected_sha1));
    return {};
}

fs::path asset_object_path(const fs::path& assets_dir, std::string_view hash) {
    // Objects sit in a folder named by the hash's first two characters: hash "abcd…" gives
    // objects/ab/abcd….
    return assets_dir / "objects" / std::string(hash.substr(0, 2)) / std::string(hash);
}

void DownloadPoolState::record_failure(AssetsError error) {
    std::lock_guard lock(first_error_mutex);
    // Only the first error is kept; later failures from other workers are dropped.
    if (!first_error) first_error = std::move(error);
}

std::optional<AssetsError> DownloadPoolState::take_first_error() {
    std::lock_guard lock(first_error_mutex);
    return std::move(first_error);
}

void add_object_bytes(std::uint64_t& attempt_bytes, DownloadPoolState& state, std::uint64_t n) {
    attempt_bytes += n;
    // Bytes count both for this attempt and for the pool, so a failed attempt can take exactly its
    // own bytes back from the shared total.
    state.bytes_done.fetch_add(n);
}

void download_worker(DownloadPoolState& state) {
    while (!state.abort.load()) {
        // fetch_add hands each index to one worker only; an index past the end stops that worker.
        const std::size_t i = state.next_index.fetch_add(1);
        if (i >= state.pending_objects.size()) break;
        const ObjectRef& object = state.pending_objects[i];
        const std::string url =
            fmt::format("{}/{}/{}", state.settings.object_base, object.hash.substr(0, 2), object.hash);
        const fs::path destination = asset_object_path(state.assets_dir, object.hash);

        auto result = download_with_retries(state.settings, [&]() -> Attempt<void> {
            // The count restarts at zero on every attempt, so a retry does not subtract bytes from
            // earlier attempts twice.
            std::uint64_t attempt_bytes = 0;
            auto r = download_file_verified(mojang_agent(state.settings.ca_file), state.settings.hosts, url,
                                            destination, object.size, object.hash,
                                            [&](std::uint64_t n) { add_object_bytes(attempt_bytes, state, n); });
            if (!r) state.bytes_done.fetch_sub(attempt_bytes);  // a failed attempt's bytes do not count
            return r;
        });
        if (result) {
            state.objects_done.fetch_add(1);
            continue;
        }
        // Objects other workers already have in flight finish, but no new index is claimed after
        // this.
        state.abort.store(true);
        state.record_failure(std::move(result.error().error));
        break;
    }
    // Counted on every exit from the loop, including abort, so a caller polling finished_workers
    // sees each worker once.
    state.finished_workers.fetch_add(1);
}

}  // namespace mv::assets
