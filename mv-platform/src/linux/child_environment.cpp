#include "child_environment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

namespace mv::platform::detail {

namespace fs = std::filesystem;

namespace {

// Where execvp looks when PATH is not set.
constexpr std::string_view kExecDefaultPath = "/bin:/usr/bin";

std::vector<std::string> search_entries(std::string_view value, std::string_view separators) {
    std::vector<std::string> out;
    for (;;) {
        const std::size_t end = std::min(value.find_first_of(separators), value.size());
        out.emplace_back(value.substr(0, end));
        if (end == value.size()) return out;
        value.remove_prefix(end + 1);
    }
}

std::string colon_joined(const std::vector<std::string>& kept) {
    std::string out;
    for (const auto& entry : kept) out += (out.empty() ? "" : ":") + entry;
    return out;
}

// An entry that is not an absolute path is looked up from wherever the child happens to be.
std::optional<std::string> not_absolute(const std::string& entry) {
    if (entry.empty()) return "the empty entry is the working folder, wherever that is";
    if (!entry.starts_with('/')) return "it is not an absolute path, so it names a folder from wherever that is";
    return std::nullopt;
}

// The folders of a search path that pass the walk, in their order; where none does, the variable goes.
std::optional<std::string> kept_folders(const std::string& variable, std::string_view value,
                                        std::string_view separators, std::vector<LeftOut>& left_out) {
    std::vector<std::string> kept;
    for (auto& entry : search_entries(value, separators)) {
        if (auto why = not_absolute(entry)) {
            left_out.push_back({variable, entry, std::move(*why)});
            continue;
        }
        auto passes = search_folder_passes(entry);
        if (!passes) left_out.push_back({variable, entry, passes.error().display()});
        // A folder that is not there holds nothing to find: it goes without a word.
        if (passes && *passes) kept.push_back(std::move(entry));
    }
    if (kept.empty()) return std::nullopt;
    return colon_joined(kept);
}

// The loader preloads each file named with a slash; a bare name it looks up in its own folders and
// LD_LIBRARY_PATH.
std::optional<std::string> kept_preloads(std::string_view value, std::vector<LeftOut>& left_out) {
    std::vector<std::string> kept;
    for (auto& entry : search_entries(value, " :")) {
        if (entry.empty()) continue;
        if (entry.find('/') == std::string::npos) {
            kept.push_back(std::move(entry));
            continue;
        }
        if (auto why = not_absolute(entry)) {
            left_out.push_back({"LD_PRELOAD", entry, std::move(*why)});
            continue;
        }
        auto passes = preloaded_file_passes(entry);
        if (!passes) left_out.push_back({"LD_PRELOAD", entry, passes.error().display()});
        if (passes && *passes) kept.push_back(std::move(entry));
    }
    if (kept.empty()) return std::nullopt;
    return colon_joined(kept);
}

// `entry` as the child gets it, or nothing where nothing of it is left.
std::optional<std::string> trusted(const std::string& entry, std::vector<LeftOut>& left_out) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) return entry;
    const std::string name = entry.substr(0, eq);
    const std::string_view value = std::string_view(entry).substr(eq + 1);
    std::optional<std::string> kept;
    if (name == "PATH") kept = kept_folders(name, value, ":", left_out);
    else if (name == "LD_LIBRARY_PATH") kept = kept_folders(name, value, ":;", left_out);
    else if (name == "LD_PRELOAD") kept = kept_preloads(value, left_out);
    else return entry;
    if (!kept) return std::nullopt;
    return name + "=" + *kept;
}

std::vector<std::string> requested_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    auto overridden = [&](std::string_view entry) {
        auto name = entry.substr(0, entry.find('='));
        for (const auto& [added_name, value] : added) {
            if (added_name == name) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!overridden(*e)) env.emplace_back(*e);
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        bool later_duplicate = false;
        for (std::size_t j = i + 1; j < added.size(); ++j) later_duplicate |= added[j].first == added[i].first;
        if (!later_duplicate) env.push_back(added[i].first + "=" + added[i].second);
    }
    return env;
}

}  // namespace

ChildEnvironment trusted_child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    ChildEnvironment child;
    for (const auto& entry : requested_environment(added))
        if (auto kept = trusted(entry, child.left_out)) child.entries.push_back(std::move(*kept));
    return child;
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    return trusted_child_environment(added).entries;
}

std::optional<fs::path> found_along_path(const std::string& name, const std::vector<std::string>& environment) {
    std::string search(kExecDefaultPath);
    bool given = false;
    for (const auto& entry : environment)
        if (entry.starts_with("PATH=")) {
            search = entry.substr(5);
            given = true;
        }
    for (const auto& folder : search_entries(search, ":")) {
        // The child's own PATH passed its walk already; the default is looked at as any other.
        if (!given) {
            auto passes = search_folder_passes(folder);
            if (!passes || !*passes) continue;
        }
        const fs::path candidate = fs::path(folder) / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace mv::platform::detail
