#pragma once
// The player's saved servers, kept in servers.json in the data folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"

namespace mv::servers {

inline constexpr std::string_view kServersFile = "servers.json";

struct ServerEntry {
    std::string name;
    std::string address;
    bool operator==(const ServerEntry&) const = default;
};

// One entry: an object with the strings `name` and `address`, or an array of exactly two strings.
Result<ServerEntry> read_server_entry(const Json& value);
// A JSON array of entries.
Result<std::vector<ServerEntry>> read_server_entries(const Json& value);
// The content of servers.json: {"entries": [...]}, or an array whose first element is the list.
Result<std::vector<ServerEntry>> parse_server_file(std::string_view text);

Json server_entry_json(const ServerEntry& entry);
Json server_list_json(const std::vector<ServerEntry>& entries);         // the answer: an array of entries
std::string server_file_text(const std::vector<ServerEntry>& entries);  // pretty, as stored

// The saved list; a missing, unreadable or invalid file is the empty list.
std::vector<ServerEntry> load_servers(const std::filesystem::path& data_dir);

// Receives one log line.
using LogLine = std::function<void(std::string_view)>;

// Checks and normalises the entries, writes servers.json through servers.json.tmp and answers the
// stored list. The first address that does not pass fails the save before anything is written.
// A servers.json that exists but cannot be read is renamed aside under a dated name (and one line goes
// to the log) before the new list replaces it, so a damaged list is never silently lost.
Result<std::vector<ServerEntry>> save_servers(const std::filesystem::path& data_dir,
                                              const std::vector<ServerEntry>& entries, const LogLine& log);

}  // namespace mv::servers
