/*
 * Turns a server's status reply from JSON text into a StatusResponse. Only JSON that does not
 * parse at all is an error: a missing or wrongly typed field keeps its default. The description
 * goes through the shared text-component reader, and the raw text and the measured latency are
 * stored next to the parsed fields.
 */
#include "mv/protocol/session.hpp"

#include <limits>

#include "mv/common/json.hpp"

namespace mv::protocol {

namespace {

// Points into obj, so the result is valid only while obj lives; null when obj is not an object or
// lacks the key.
const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Integers that fit a signed 64-bit value give their low 32 bits read as signed, e.g. 4294967297
// gives 1 and 4294967295 gives -1; larger unsigned values, floats and non-numbers give nullopt.
std::optional<std::int32_t> low_i32(const Json* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    }
    if (v->is_number_integer()) {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(v->get<std::int64_t>())));
    }
    return std::nullopt;
}

}  // namespace

ProtoResult<StatusResponse> parse_status_json(std::string json, std::chrono::nanoseconds latency) {
    // Servers are not held to the launcher's own strictness about repeated keys (the later one wins), but
    // nesting stays bounded so that the component reader's recursion is too.
    JsonReadOptions options;
    options.refuse_duplicates = false;
    options.max_depth = 128;
    auto parsed = parse_json(json, options);
    if (!parsed)
        return std::unexpected(ProtocolError::invalid_data(fmt::format("JSON statusu: {}", parsed.error().display())));
    const Json& root = *parsed;

    StatusResponse s;
    // An empty favicon string counts as no favicon.
    if (const Json* favicon = member(root, "favicon");
        favicon != nullptr && favicon->is_string() && !favicon->get_ref<const std::string&>().empty()) {
        s.favicon = favicon->get<std::string>();
    }
    const Json* players = member(root, "players");
    if (players != nullptr && players->is_object()) {
        if (const Json* sample = member(*players, "sample"); sample != nullptr && sample->is_array()) {
            // Sample entries without a string name are skipped one by one; the rest of the list is
            // still read.
            for (const auto& entry : *sample) {
                const Json* name = member(entry, "name");
                if (name != nullptr && name->is_string()) s.sample.push_back(name->get<std::string>());
            }
        }
        // Counts fall back to 0 when absent or not integers, while protocol below falls back to
        // -1.
        s.online = low_i32(member(*players, "online")).value_or(0);
        s.max = low_i32(member(*players, "max")).value_or(0);
    }
    if (const Json* description = member(root, "description")) s.description = json_component_parse(*description);
    if (const Json* version = member(root, "version"); version != nullptr && version->is_object()) {
        if (const Json* name = member(*version, "name"); name != nullptr && name->is_string()) {
            s.version_name = name->get<std::string>();
        }
        s.protocol = low_i32(member(*version, "protocol")).value_or(-1);
    }
    s.latency = latency;
    // The text is moved in only at the end, after parse_json has read it above.
    s.json = std::move(json);
    return s;
}

}  // namespace mv::protocol
