#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "mv/assets/mojang_assets.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/common/thread.hpp"
#include "mv/platform/program_trust.hpp"

namespace mv::assets {
namespace {

using Clock = std::chrono::steady_clock;

struct Description {
    std::string bytes;  // stored exactly as received
    VersionDownloads downloads;
};

Attempt<std::string> fetch_bytes(const DownloadSettings& settings, std::string_view url, std::uint64_t limit) {
    const MojangHosts& hosts = settings.hosts;
    if (auto ok = check_mojang_host(hosts, url); !ok) return std::unexpected(DownloadFailure{ok.error(), false});
    http::Request request = http::Request::get(hosts.route(url));
    request.body_limit = static_cast<std::size_t>(limit);
    auto response = mojang_agent(settings.ca_file).send(request);
    if (!response) {
        const Error& e = response.error();
        return std::unexpected(DownloadFailure{AssetsError::download(fmt::format("{}: {}", url, e.display())),
                                               is_retryable_http_failure(e)});
    }
    return std::move(response->body);
}

Attempt<std::string> fetch_verified(const DownloadSettings& settings, std::string_view url, std::uint64_t limit,
                                    const std::optional<std::string>& expected_sha1) {
    auto bytes = TRY(fetch_bytes(settings, url, limit));
    if (expected_sha1 && sha1_hex(bytes) != *expected_sha1)
        return std::unexpected(
            DownloadFailure{AssetsError::download(fmt::format("{}: wrong SHA-1 checksum", url)), true});
    return bytes;
}

template <typename T>
std::expected<T, AssetsError> without_flag(Attempt<T>&& r) {
    if (r) return std::move(*r);
    return std::unexpected(std::move(r.error().error));
}

AssetsError download_error(std::string message) { return AssetsError::download(std::move(message)); }

// Manifest, then the version's description from the address the manifest names.
std::expected<Description, AssetsError> fetch_description(const DownloadSettings& settings, std::string_view version) {
    const auto manifest_bytes = TRY(without_flag(
        download_with_retries(settings, [&] { return fetch_bytes(settings, settings.manifest_url, kManifestLimit); })));
    auto manifest = parse_json(manifest_bytes);
    if (!manifest)
        return std::unexpected(download_error(fmt::format("manifest wersji: {}", manifest.error().display())));

    const Json* entry = nullptr;
    if (manifest->is_object()) {
        if (auto versions = manifest->find("versions"); versions != manifest->end() && versions->is_array()) {
            for (const auto& element : *versions) {
                if (!element.is_object()) continue;
                const auto id = element.find("id");
                if (id == element.end() || !id->is_string()) continue;
                if (id->get_ref<const std::string&>() == version) {
                    entry = &element;
                    break;  // the first one wins; later duplicates are never looked at
                }
            }
        }
    }
    if (!entry)
        return std::unexpected(
            download_error(fmt::format("version {} does not exist in the Mojang manifest", version)));

    std::optional<std::string> expected_sha1;
    if (auto sha1 = entry->find("sha1"); sha1 != entry->end() && sha1->is_string())
        expected_sha1 = as_sha1(sha1->get<std::string>());
    const std::string url = TRY(text_field(*entry, "url"));

    Description out;
    out.bytes = TRY(without_flag(download_with_retries(
        settings, [&] { return fetch_verified(settings, url, kDescriptionLimit, expected_sha1); })));
    auto json = parse_json(out.bytes);
    if (!json)
        return std::unexpected(download_error(fmt::format("opis wersji {}: {}", version, json.error().display())));
    out.downloads = TRY(parse_version_downloads(*json));
    return out;
}

std::optional<Description> read_stored_description(const MojangFolders& folders, std::string_view version) {
    auto bytes = read_file(version_json_path(folders, version), kDescriptionLimit);
    if (!bytes) return std::nullopt;
    auto json = parse_json(*bytes);
    if (!json) return std::nullopt;
    auto downloads = parse_version_downloads(*json);
    if (!downloads) return std::nullopt;
    return Description{std::move(*bytes), std::move(*downloads)};
}

// Whether nobody but the player (or root) could write the file open at `file`, nor still holds it open for
// writing: a digest taken then holds for what stays at its name.
bool written_by_player_alone(const File& file) {
    const auto mine = file.is_mine();
    const auto access = others_access(file.fd(), Reach::Write);
    if (!mine || !access || access->write) return false;
#ifndef _WIN32
    struct stat st {};
    if (!*mine && (::fstat(file.fd(), &st) != 0 || st.st_uid != 0)) return false;
#else
    if (!*mine) return false;
#endif
    const auto held = platform::open_for_writing_elsewhere(file);
    return !held || !*held;
}

// The jar the game loads is kept only where it holds the description's bytes and nobody else could change them
// after the digest: the holder is asked before it is taken, through the descriptor that is then read. Any
// other is fetched anew, a new file no descriptor of theirs reaches.
bool jar_is_intact(const fs::path& jar, const VersionDownloads& d) {
    auto file = open_for_reading(jar, Links::Refuse);
    if (!file || !written_by_player_alone(*file)) return false;
    Digest digest(Digest::Kind::Sha1);
    std::string buffer(1 << 20, '\0');
    std::uint64_t read = 0;
    while (read <= d.client_size) {
        const auto n = file->read_some(buffer.data(), buffer.size());
        if (!n) return false;
        if (*n == 0) break;
        digest.update(std::string_view(buffer.data(), *n));
        read += *n;
    }
    return read == d.client_size && hex_encode(digest.finish()) == d.client_sha1;
}

// The stored description, where nobody else could have written it: one another user wrote would choose the jar.
std::optional<Description> trusted_stored_description(const MojangFolders& folders, std::string_view version) {
    auto file = open_for_reading(version_json_path(folders, version), Links::Refuse);
    if (!file || !written_by_player_alone(*file)) return std::nullopt;
    return read_stored_description(folders, version);
}

void sweep_subfolders(const fs::path& folder, fs::file_time_type start) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        sweep_stale_parts(it->path(), start);
}

void report(const AssetProgressFn& progress, const AssetProgress& record) {
    if (progress) progress(record);
}

}  // namespace

MojangContext mojang_context(const MojangFolders& folders, const ServiceBases& bases, fs::path ca_file) {
    return {folders, download_settings(bases, std::move(ca_file))};
}

std::expected<void, AssetsError> download_missing_objects(const DownloadSettings& settings,
                                                          const MojangFolders& folders, std::vector<ObjectRef> missing,
                                                          AssetProgress& record, const AssetProgressFn& progress) {
    const std::size_t workers = std::min(missing.size(), kMaxDownloadWorkers);
    auto state = std::make_unique<DownloadPoolState>();
    state->pending_objects = std::move(missing);
    state->settings = settings;
    state->assets_dir = folders.assets;

    std::vector<Thread> threads;
    for (std::size_t i = 0; i < workers; ++i) {
        ThreadOptions options;
        options.name = fmt::format("mv-assets-{}", i);
        auto started = start_thread(std::move(options), [s = state.get()] { download_worker(*s); });
        if (!started) {
            // Whatever already runs finishes its object; no further object is taken.
            state->abort.store(true);
            state->record_failure(AssetsError::io(started.error().display()));
            break;
        }
        threads.push_back(std::move(*started));
    }

    const std::uint64_t base_done = record.done;
    const std::uint64_t base_bytes = record.bytes_done;
    while (state->finished_workers.load() < threads.size()) {
        std::this_thread::sleep_for(kObjectProgressInterval);
        record.done = base_done + state->objects_done.load();
        record.bytes_done = base_bytes + state->bytes_done.load();
        report(progress, record);
    }
    for (auto& t : threads) t.join();
    record.done = base_done + state->objects_done.load();
    record.bytes_done = base_bytes + state->bytes_done.load();
    if (auto error = state->take_first_error()) return std::unexpected(std::move(*error));
    return {};
}

std::expected<void, AssetsError> install_version(const MojangContext& ctx, std::string_view version, AssetScope scope,
                                                 const AssetProgressFn& progress) {
    if (!is_safe_identifier(version)) return std::unexpected(unsafe_identifier("wersja", version));
    const MojangFolders& folders = ctx.folders;
    const DownloadSettings& settings = ctx.settings;

    AssetProgress record;
    report(progress, record);

    const auto start = fs::file_time_type::clock::now();
    sweep_interrupted_writes(folders);
    sweep_subfolders(folders.assets / "objects", start);
    sweep_subfolders(folders.versions, start);

    // A jar of the right size may still hold another's bytes: its digest decides, as at the game's start.
    const auto stored = trusted_stored_description(folders, version);
    if (assets_complete(folders, version, scope) && stored &&
        jar_is_intact(version_jar_path(folders, version), stored->downloads)) {
        write_complete_marker(folders, version, scope);
        report(progress, AssetProgress{AssetPhase::Ready});
        return {};
    }

    auto fetched = fetch_description(settings, version);
    if (!fetched) {
        // Offline or Mojang unreachable: a description stored by an earlier run still says what to check.
        auto stored = read_stored_description(folders, version);
        if (!stored) return std::unexpected(std::move(fetched.error()));
        fetched = std::move(*stored);
    }
    const Description& description = *fetched;
    const VersionDownloads& d = description.downloads;

    // Client jar.
    record = {AssetPhase::Client, 0, 1, 0, d.client_size};
    report(progress, record);
    const fs::path jar = version_jar_path(folders, version);
    if (!jar_is_intact(jar, d)) {
        // The download keeps a file it finds at the name (asset objects are named by their content); a jar that is
        // not intact is never kept, so it goes first and the download lands a new file.
        remove_quietly(jar);
        auto last_report = Clock::now();
        const AssetProgressFn throttled_report = [&](const AssetProgress& p) { report(progress, p); };
        auto downloaded = download_with_retries(settings, [&]() -> Attempt<void> {
            const std::uint64_t before = record.bytes_done;
            auto r = download_file_verified(mojang_agent(settings.ca_file), settings.hosts, d.client_url, jar,
                                            d.client_size, d.client_sha1, [&](std::uint64_t n) {
                                                throttled_file_progress(record, last_report, throttled_report, n,
                                                                        Clock::now());
                                            });
            if (!r) record.bytes_done = before;
            return r;
        });
        if (!downloaded) return std::unexpected(std::move(downloaded.error().error));
    }
    record = {AssetPhase::Client, 1, 1, d.client_size, d.client_size};
    report(progress, record);

    // The description goes in only after its jar, so a stored description always had a complete jar.
    TRY(write_file_via_part(version_json_path(folders, version), description.bytes));

    // Asset index.
    record = {AssetPhase::Index, 0, 1, 0, d.index_size};
    report(progress, record);
    const fs::path index_path = asset_index_path(folders, d.index_id);
    std::string index_bytes;
    if (auto stored = read_file(index_path, kMaxIndexSize); stored && sha1_hex(*stored) == d.index_sha1) {
        index_bytes = std::move(*stored);
    } else {
        index_bytes = TRY(without_flag(download_with_retries(
            settings, [&] { return fetch_verified(settings, d.index_url, kMaxIndexSize, d.index_sha1); })));
        TRY(write_file_via_part(index_path, index_bytes));
    }
    record = {AssetPhase::Index, 1, 1, d.index_size, d.index_size};
    report(progress, record);
    const auto objects = TRY(parse_asset_index(index_bytes));

    // Objects: present means a file of the right name and size; nothing is hashed here.
    const auto wanted = select_objects(objects, scope);
    std::vector<ObjectRef> missing = missing_objects(folders.assets, wanted);
    record = {AssetPhase::Objects, wanted.size() - missing.size(), wanted.size(), 0, 0};
    for (const auto& o : wanted) record.bytes_total += o.size;
    record.bytes_done = record.bytes_total;
    for (const auto& o : missing) record.bytes_done -= o.size;
    report(progress, record);
    if (!missing.empty()) TRY(download_missing_objects(settings, folders, std::move(missing), record, progress));

    write_complete_marker(folders, version, scope);
    record.kind = AssetPhase::Ready;
    record.done = record.total;
    record.bytes_done = record.bytes_total;
    report(progress, record);
    return {};
}

}  // namespace mv::assets
