/*
 * Reads and writes the small JSON record of an installed release: an unsigned build number, a
 * version string and a sha256 string. serialize_state writes an object with those three keys.
 * write_state_file creates the parent folder, writes a sibling .tmp file and renames it over the
 * target. read_state accepts that object or a three-item array in build, version, sha256 order,
 * and both shapes go through state_from. read_state_file passes kStateFileLimit to read_file and
 * returns no state if the read or the parse fails.
 */
#include "mv/selfupdate/state_file.hpp"

#include "mv/common/files.hpp"
#include "mv/common/json.hpp"

namespace mv::selfupdate {

namespace {

// The file is a few hundred bytes; anything far larger is not ours.
constexpr std::uint64_t kStateFileLimit = 64 * 1024;

// Shared by both accepted shapes, so each slot's kind is checked once. For example, a build
// written as the string "70" fails the first test and yields no state.
std::optional<State> state_from(const Json& build, const Json& version, const Json& sha256) {
    // nlohmann keeps a non-negative integer as unsigned; signs, fractions, exponents and
    // out-of-range numbers arrive as other kinds.
    if (!build.is_number_unsigned() || !version.is_string() || !sha256.is_string()) return std::nullopt;
    return State{build.get<std::uint64_t>(), version.get<std::string>(), sha256.get<std::string>()};
}

}  // namespace

std::string serialize_state(const State& state) {
    Json doc = Json::object();
    doc["build"] = state.build;
    doc["version"] = state.version;
    doc["sha256"] = state.sha256;
    return to_pretty_json(doc);
}

Status write_state_file(const std::filesystem::path& path, const State& state) {
    if (path.has_parent_path()) TRY(create_dirs(path.parent_path()));
    const std::string text = serialize_state(state);
    std::filesystem::path tmp = path;
    // replace_extension swaps the last extension, so state.json becomes state.tmp in the same
    // folder, and the rename then replaces the target whole instead of rewriting it in place.
    tmp.replace_extension("tmp");
    TRY(write_temporary_file(tmp, text));
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return std::unexpected(os_error(ec).context("zapis {}", path.string()));
    return {};
}

std::optional<State> read_state(std::string_view bytes) {
    auto parsed = parse_json(bytes);
    if (!parsed) return std::nullopt;
    const Json& doc = *parsed;
    if (doc.is_array()) {
        if (doc.size() != 3) return std::nullopt;
        return state_from(doc[0], doc[1], doc[2]);
    }
    if (!doc.is_object()) return std::nullopt;
    // Duplicate keys were refused by the reader already.
    const auto build = doc.find("build");
    const auto version = doc.find("version");
    const auto sha256 = doc.find("sha256");
    // A missing key yields no state. Keys other than these three are never looked at.
    if (build == doc.end() || version == doc.end() || sha256 == doc.end()) return std::nullopt;
    return state_from(*build, *version, *sha256);
}

std::optional<State> read_state_file(const std::filesystem::path& path) {
    auto bytes = read_file(path, kStateFileLimit);
    if (!bytes) return std::nullopt;
    return read_state(*bytes);
}

}  // namespace mv::selfupdate
