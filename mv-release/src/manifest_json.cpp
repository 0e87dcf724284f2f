// The JSON form of a manifest: object or array form, unknown keys skipped, the first missing key in field
// order reported, integers only when written as whole numbers that fit.
#include <array>
#include <string_view>

#include "mv/common/json.hpp"
#include "mv/release/manifest.hpp"

namespace mv::release {

namespace {

// The value of each field in field order, from an object or from an array of exactly that many values.
template <std::size_t N>
Result<std::array<const Json*, N>> record_fields(const Json& v, std::string_view record,
                                                 const std::array<std::string_view, N>& keys) {
    std::array<const Json*, N> out{};
    if (v.is_array()) {
        if (v.size() != N)
            return std::unexpected(json_invalid_length(v.size(), fmt::format("struct {} with {} elements", record, N)));
        for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
        return out;
    }
    if (!v.is_object()) return std::unexpected(json_type_error(v, fmt::format("struct {}", record)));
    for (std::size_t i = 0; i < N; ++i) {
        auto it = v.find(std::string(keys[i]));
        if (it != v.end()) out[i] = &*it;
    }
    return out;
}

Status require(const Json* value, std::string_view key) {
    if (!value) return std::unexpected(json_missing_field(key));
    return {};
}

Result<ArchiveInfo> read_archive(const Json& v) {
    static constexpr std::array<std::string_view, 3> kKeys{"name", "size", "sha256"};
    auto f = TRY(record_fields(v, "ArchiveInfo", kKeys));
    for (std::size_t i = 0; i < kKeys.size(); ++i) TRY(require(f[i], kKeys[i]));
    ArchiveInfo a;
    a.name = TRY(json_string(*f[0]));
    a.size = TRY(json_u64(*f[1]));
    a.sha256 = TRY(json_string(*f[2]));
    return a;
}

Result<FileEntry> read_file_entry(const Json& v) {
    static constexpr std::array<std::string_view, 3> kKeys{"path", "size", "sha256"};
    auto f = TRY(record_fields(v, "FileEntry", kKeys));
    for (std::size_t i = 0; i < kKeys.size(); ++i) TRY(require(f[i], kKeys[i]));
    FileEntry e;
    e.path = TRY(json_string(*f[0]));
    e.size = TRY(json_u64(*f[1]));
    e.sha256 = TRY(json_string(*f[2]));
    return e;
}

Result<std::vector<FileEntry>> read_files(const Json& v) {
    if (!v.is_array()) return std::unexpected(json_type_error(v, "a sequence"));
    std::vector<FileEntry> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(TRY(read_file_entry(item)));
    return out;
}

}  // namespace

Result<Manifest> read_manifest_json(std::string_view bytes) {
    Json doc = TRY(parse_json(bytes));
    static constexpr std::array<std::string_view, 9> kKeys{"format",   "version", "build",   "minecraft", "created",
                                                           "critical", "notes",   "archive", "files"};
    auto f = TRY(record_fields(doc, "Manifest", kKeys));
    // `critical` and `notes` may be left out of the object form; every other key is required.
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (i != 5 && i != 6) TRY(require(f[i], kKeys[i]));
    Manifest m;
    m.format = TRY(json_u32(*f[0]));
    m.version = TRY(json_string(*f[1]));
    m.build = TRY(json_u64(*f[2]));
    m.minecraft = TRY(json_string(*f[3]));
    m.created = TRY(json_string(*f[4]));
    if (f[5]) m.critical = TRY(json_bool(*f[5]));
    if (f[6]) m.notes = TRY(json_string(*f[6]));
    m.archive = TRY(read_archive(*f[7]));
    m.files = TRY(read_files(*f[8]));
    return m;
}

}  // namespace mv::release
