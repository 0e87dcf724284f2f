/*
 * Reads and writes the saved server list. Reading goes from parse_json to read_entries_or_file to
 * read_server_entries to read_server_entry. It accepts an object with "entries" or a one-element
 * array, and each entry as an object or as a two-string array; addresses are not checked when
 * reading. save_servers first normalises and validates every entry, then writes servers.json.tmp,
 * moves an unreadable servers.json aside and renames the temporary file over servers.json.
 * load_servers turns every failure into the empty list and never writes.
 */
#include "mv/servers/server_list.hpp"

#include <chrono>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/protocol/address.hpp"
#include "mv/common/utf8.hpp"

namespace mv::servers {

namespace fs = std::filesystem;
namespace text = mv::utf8;

namespace {

// Counted as text::truncate counts: the tests cut 70 ASCII letters to 64 but keep 64 two-byte
// characters whole.
constexpr std::size_t kMaxNameChars = 64;
// servers.json is our own small file; anything near this size is not one we wrote.
constexpr std::uint64_t kServersFileLimit = 8u << 20;

// A missing key fails here, while a value that is not a string fails in json_string.
Result<std::string> string_field(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::unexpected(json_missing_field(key));
    return json_string(*it);
}

// Keys beside "entries" are ignored. {} and [] give the empty list and [[...]] gives the inner
// list. A longer array such as [[],[]] fails, as does any other JSON type.
Result<std::vector<ServerEntry>> read_entries_or_file(const Json& v) {
    if (v.is_object()) {
        auto it = v.find("entries");
        if (it == v.end()) return std::vector<ServerEntry>{};
        return read_server_entries(*it);
    }
    if (v.is_array()) {
        if (v.empty()) return std::vector<ServerEntry>{};
        if (v.size() > 1) return std::unexpected(json_invalid_length(v.size(), "struct ServerFile with 1 element"));
        return read_server_entries(v[0]);
    }
    return std::unexpected(json_type_error(v, "struct ServerFile"));
}

// Zero-padded year-month-day-hhmmss in UTC; tm_year counts from 1900 and tm_mon from 0, hence the
// offsets.
std::string utc_stamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// Whether an existing servers.json would be lost by the next save: it is there but yields no list.
bool unreadable_file_present(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link at this path counts as present even when
    // its target is gone.
    if (!fs::exists(fs::symlink_status(path, ec))) return false;
    auto bytes = read_file(path, kServersFileLimit);
    // Both a failed read (including one over the size limit) and a failed parse count, the same
    // cases load_servers turns into the empty list.
    return !bytes || !parse_server_file(*bytes);
}

Status keep_aside(const fs::path& path, const LogLine& log) {
    std::string stamp = utc_stamp();
    fs::path aside;
    // The first free name wins: the plain stamped name, then -2, -3 and so on, so two saves within
    // one second keep both old files.
    for (int n = 1;; ++n) {
        std::string name = n == 1 ? fmt::format("servers-unreadable-{}.json", stamp)
                                  : fmt::format("servers-unreadable-{}-{}.json", stamp, n);
        aside = path.parent_path() / name;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(aside, ec))) break;
    }
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) return std::unexpected(os_error(ec));
    if (log) log(fmt::format("servers.json could not be read; kept it as {}", aside.filename().string()));
    return {};
}

}  // namespace

Result<ServerEntry> read_server_entry(const Json& v) {
    if (v.is_object()) {
        ServerEntry e;
        e.name = TRY(string_field(v, "name"));
        e.address = TRY(string_field(v, "address"));
        return e;
    }
    if (v.is_array()) {
        if (v.size() != 2) return std::unexpected(json_invalid_length(v.size(), "struct ServerEntry with 2 elements"));
        ServerEntry e;
        e.name = TRY(json_string(v[0]));
        e.address = TRY(json_string(v[1]));
        return e;
    }
    return std::unexpected(json_type_error(v, "struct ServerEntry"));
}

Result<std::vector<ServerEntry>> read_server_entries(const Json& v) {
    if (!v.is_array()) return std::unexpected(json_type_error(v, "a sequence"));
    std::vector<ServerEntry> out;
    out.reserve(v.size());
    // TRY returns at the first entry that fails, so one bad entry makes the whole list unreadable.
    for (const auto& item : v) out.push_back(TRY(read_server_entry(item)));
    return out;
}

Result<std::vector<ServerEntry>> parse_server_file(std::string_view bytes) {
    Json v = TRY(parse_json(bytes));
    return read_entries_or_file(v);
}

Json server_entry_json(const ServerEntry& e) {
    Json j = Json::object();
    j["name"] = e.name;
    j["address"] = e.address;
    return j;
}

Json server_list_json(const std::vector<ServerEntry>& entries) {
    Json arr = Json::array();
    for (const auto& e : entries) arr.push_back(server_entry_json(e));
    return arr;
}

std::string server_file_text(const std::vector<ServerEntry>& entries) {
    Json file = Json::object();
    file["entries"] = server_list_json(entries);
    return to_pretty_json(file);
}

std::vector<ServerEntry> load_servers(const fs::path& data_dir) {
    auto bytes = read_file(data_dir / kServersFile, kServersFileLimit);
    if (!bytes) return {};
    auto list = parse_server_file(*bytes);
    if (!list) return {};
    return std::move(*list);
}

Result<std::vector<ServerEntry>> save_servers(const fs::path& data_dir, const std::vector<ServerEntry>& entries,
                                              const LogLine& log) {
    std::vector<ServerEntry> stored;
    stored.reserve(entries.size());
    for (const auto& e : entries) {
        std::string_view address = text::trim(e.address);
        if (!protocol::is_valid_server_address(address))
            return fail("\u201C{}\u201D is not a valid server address", address);
        std::string_view name = text::trim(e.name);
        stored.push_back(ServerEntry{
            .name = std::string(name.empty() ? address : text::truncate(name, kMaxNameChars)),
            .address = std::string(address),
        });
    }

    fs::path path = data_dir / kServersFile;
    TRY(create_dirs(path.parent_path()));
    fs::path tmp = path;
    tmp.replace_extension("json.tmp");
    // The temporary file is written before the old file is examined, so a failed write leaves
    // servers.json as it was and nothing moved aside.
    TRY(write_temporary_file(tmp, server_file_text(stored)));
    // Checked only now, so a readable list is simply replaced by the rename and never kept aside.
    if (unreadable_file_present(path)) TRY(keep_aside(path, log));
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) return std::unexpected(os_error(ec));
    return stored;
}

}  // namespace mv::servers
