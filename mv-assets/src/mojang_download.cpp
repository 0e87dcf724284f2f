#include "mv/assets/mojang_download.hpp"


#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/utf8.hpp"

namespace mv::assets {
namespace {

constexpr Service kMojangServices[] = {Service::MojangLauncher, Service::MojangLauncherMeta, Service::MojangMeta,
                                       Service::MojangPiston, Service::Resources};

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

bool is_regular_file_itself(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Whether the file has exactly this size and SHA-1.
bool file_matches(const fs::path& p, std::uint64_t size, std::string_view sha1_hex) {
    std::error_code ec;
    const auto actual = fs::file_size(p, ec);
    if (ec || actual != size) return false;
    auto digest = sha1_file(p);
    return digest && *digest == sha1_hex;
}

}  // namespace

bool is_retryable_http_failure(const Error& e) {
    if (!http::is_status_error(e)) return true;
    const int status = e.code();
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
            if (origin.starts_with("https://") && origin == h.builtin) return {};
            if (origin == h.effective) return {};
        }
    }
    return std::unexpected(AssetsError::download(fmt::format("address outside the Mojang servers: {}", url)));
}

const http::Agent& mojang_agent() {
    // A function-local static: created once, even when several workers ask at the same moment.
    static const http::Agent agent([] {
        http::AgentOptions o;
        o.pooled = true;
        o.pool_size = kMaxDownloadWorkers + 4;  // the workers and the odd metadata request beside them
        o.settings.user_agent = "Marvolt";
        o.settings.connect_timeout = std::chrono::seconds(15);
        o.settings.head_timeout = std::chrono::seconds(45);
        o.settings.body_timeout = std::chrono::seconds(900);
        o.settings.max_redirects = 10;
        o.settings.status_as_answer = false;
        o.settings.decode_content = true;
        return o;
    }());
    return agent;
}

DownloadSettings download_settings(const ServiceBases& bases) {
    DownloadSettings s;
    s.hosts = MojangHosts::from_bases(bases);
    s.manifest_url = s.hosts.effective(Service::MojangMeta) + std::string(kManifestPath);
    s.object_base = s.hosts.effective(Service::Resources);
    return s;
}

fs::path partial_file_path(const fs::path& target) {
    const std::string name = target.filename().string();
    const std::string shown = !name.empty() && utf8::is_valid(name) ? name : std::string("plik");
    return target.parent_path() / fmt::format("{}.{}.part", shown, sys::process_id());
}

std::expected<void, AssetsError> commit_partial_file(const fs::path& part, const fs::path& target,
                                                     const std::function<bool(const fs::path&)>& accept_existing,
                                                     const RenameFn& rename) {
    std::error_code ec;
    if (rename)
        rename(part, target, ec);
    else
        fs::rename(part, target, ec);
    if (!ec) return {};
    // Another launcher process may have stored the same file a moment earlier and still hold it open;
    // its file is as good as ours when it holds the same content.
    const bool accepted = is_regular_file_itself(target) && (!accept_existing || accept_existing(target));
    remove_quietly(part);
    if (accepted) return {};
    return std::unexpected(AssetsError::io(ec));
}

Attempt<void> download_file_verified(const MojangHosts& hosts, std::string_view url, const fs::path& destination,
                                     std::uint64_t expected_size, std::string_view expected_sha1,
                                     const ByteCallback& on_bytes) {
    if (auto ok = check_mojang_host(hosts, url); !ok) return std::unexpected(DownloadFailure{ok.error(), false});

    if (destination.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return std::unexpected(DownloadFailure{AssetsError::io(ec), false});
    }

    const fs::path part = partial_file_path(destination);
    struct PartGuard {
        const fs::path& path;
        bool keep = false;
        ~PartGuard() {
            if (!keep) remove_quietly(path);
        }
    } guard{part};

    FilePtr file;
    Digest digest(Digest::Kind::Sha1);
    std::uint64_t received = 0;
    std::optional<DownloadFailure> own_failure;  // ours, not the client's: kept with its kind and flag

    http::Request request = http::Request::get(hosts.route(url));
    request.body_limit = std::numeric_limits<std::size_t>::max();
    http::StreamHandler handler;
    handler.on_head = [&](const http::Response&) -> Status {
        file.reset(sys::open_stream(part, "wb"));
        if (!file) {
            own_failure = DownloadFailure{AssetsError::io(os_error(errno).display()), false};
            return fail("partial file");
        }
        return {};
    };
    handler.on_data = [&](std::string_view chunk) -> Status {
        if (chunk.empty()) return {};
        received += chunk.size();
        if (received > expected_size) {
            own_failure = DownloadFailure{
                AssetsError::download(
                    fmt::format("{}: the server sent more data than announced ({} B)", url, expected_size)),
                true};
            return fail("too much data");
        }
        digest.update(chunk);
        if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
            own_failure = DownloadFailure{AssetsError::io(os_error(errno).display()), false};
            return fail("write");
        }
        if (on_bytes) on_bytes(chunk.size());
        return {};
    };

    auto response = mojang_agent().send_streamed(request, handler);
    if (own_failure) return std::unexpected(std::move(*own_failure));
    if (!response) {
        const Error& e = response.error();
        return std::unexpected(DownloadFailure{AssetsError::download(fmt::format("{}: {}", url, e.display())),
                                               is_retryable_http_failure(e)});
    }
    if (!file) {
        // An empty body never reaches the data callback, but the head did open the file; this covers a
        // client that skipped the head callback altogether.
        file.reset(sys::open_stream(part, "wb"));
        if (!file) return std::unexpected(DownloadFailure{AssetsError::io(os_error(errno).display()), false});
    }
    if (std::fclose(file.release()) != 0)
        return std::unexpected(DownloadFailure{AssetsError::io(os_error(errno).display()), false});

    if (received != expected_size)
        return std::unexpected(DownloadFailure{
            AssetsError::download(fmt::format("{}: odebrano {} B zamiast {} B", url, received, expected_size)), true});
    const std::string actual = hex_encode(digest.finish());
    if (actual != expected_sha1)
        return std::unexpected(DownloadFailure{
            AssetsError::download(fmt::format("{}: wrong SHA-1 checksum {} instead of {}", url, actual, expected_sha1)),
            true});

    guard.keep = true;  // the commit removes it either way
    auto committed = commit_partial_file(part, destination, [&](const fs::path& existing) {
        return file_matches(existing, expected_size, expected_sha1);
    });
    if (!committed) return std::unexpected(DownloadFailure{committed.error(), false});
    return {};
}

fs::path asset_object_path(const fs::path& assets_dir, std::string_view hash) {
    return assets_dir / "objects" / std::string(hash.substr(0, 2)) / std::string(hash);
}

void DownloadPoolState::record_failure(AssetsError error) {
    std::lock_guard lock(first_error_mutex);
    if (!first_error) first_error = std::move(error);
}

std::optional<AssetsError> DownloadPoolState::take_first_error() {
    std::lock_guard lock(first_error_mutex);
    return std::move(first_error);
}

void add_object_bytes(std::uint64_t& attempt_bytes, DownloadPoolState& state, std::uint64_t n) {
    attempt_bytes += n;
    state.bytes_done.fetch_add(n);
}

void download_worker(DownloadPoolState& state) {
    while (!state.abort.load()) {
        const std::size_t i = state.next_index.fetch_add(1);
        if (i >= state.pending_objects.size()) break;
        const ObjectRef& object = state.pending_objects[i];
        const std::string url = fmt::format("{}/{}/{}", state.settings.object_base, object.hash.substr(0, 2), object.hash);
        const fs::path destination = asset_object_path(state.assets_dir, object.hash);

        auto result = download_with_retries(state.settings, [&]() -> Attempt<void> {
            std::uint64_t attempt_bytes = 0;
            auto r = download_file_verified(state.settings.hosts, url, destination, object.size, object.hash,
                                            [&](std::uint64_t n) { add_object_bytes(attempt_bytes, state, n); });
            if (!r) state.bytes_done.fetch_sub(attempt_bytes);  // a failed attempt's bytes do not count
            return r;
        });
        if (result) {
            state.objects_done.fetch_add(1);
            continue;
        }
        state.abort.store(true);
        state.record_failure(std::move(result.error().error));
        break;
    }
    state.finished_workers.fetch_add(1);
}

}  // namespace mv::assets
