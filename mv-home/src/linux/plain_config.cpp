#include "../plain_config.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <simdjson.h>

namespace mv::home::detail {

namespace {

namespace dom = simdjson::dom;

// simdjson is opened on first use, as libcurl and libcrypto are: the console tool starts without it, and
// a system without it reads launcher.json the strict way. Its parser reaches the library through a single
// function, defined at the end of this file to call the library's own.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0,
              "the library named here is the one of the headers' version");
constexpr const char* kLibSimdjson = "libsimdjson.so.14";

using ActiveImplementation = simdjson::internal::atomic_ptr<const simdjson::implementation>& (*)();

ActiveImplementation library_active_implementation() {
    // Kept for the life of the process, as the other opened libraries are.
    static const ActiveImplementation resolved = []() -> ActiveImplementation {
        void* lib = ::dlopen(kLibSimdjson, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        return reinterpret_cast<ActiveImplementation>(::dlsym(lib, "_ZN8simdjson25get_active_implementationEv"));
    }();
    return resolved;
}

// simdjson accepts a key twice and nests up to a depth of its own; the strict reader does neither, so a
// document is plain only when it keeps within both of the strict reader's rules.
constexpr std::size_t kMaxDepth = JsonReadOptions{}.max_depth;

// A value already known to be an array or an object, as one: simdjson's own conversions throw on a wrong
// type, and their error text lives in a part of the library that is reached only when linked.
dom::array as_array(dom::element value) { return value.get_array().value_unsafe(); }
dom::object as_object(dom::element value) { return value.get_object().value_unsafe(); }

// Below this many keys an object is checked for a repeated key by a scan, above by a sort.
constexpr std::size_t kScanLimit = 16;

// `keys` is scratch room shared by the whole walk, so that an object costs no allocation of its own.
bool unique_keys(dom::object object, std::vector<std::string_view>& keys) {
    const std::size_t from = keys.size();
    const auto first = [&] { return keys.begin() + static_cast<std::ptrdiff_t>(from); };
    const bool scan = object.size() < kScanLimit;
    for (const dom::key_value_pair member : object) {
        if (scan && std::find(first(), keys.end(), member.key) != keys.end()) return false;
        keys.push_back(member.key);
    }
    if (!scan) {
        std::sort(first(), keys.end());
        if (std::adjacent_find(first(), keys.end()) != keys.end()) return false;
    }
    keys.resize(from);
    return true;
}

// `value` sits `depth` containers deep.
bool keeps_strict_rules(dom::element value, std::size_t depth, std::vector<std::string_view>& keys) {
    const bool array = value.is_array();
    if (!array && !value.is_object()) return true;
    if (depth >= kMaxDepth) return false;
    if (array) {
        for (dom::element item : as_array(value))
            if (!keeps_strict_rules(item, depth + 1, keys)) return false;
        return true;
    }
    const dom::object object = as_object(value);
    if (!unique_keys(object, keys)) return false;
    for (const dom::key_value_pair member : object)
        if (!keeps_strict_rules(member.value, depth + 1, keys)) return false;
    return true;
}

// ordered_json's own emplace searches the keys already there, so an object built through it cost n² steps
// for n keys. Every object read here has passed unique_keys, so its members go straight onto the vector,
// which is given room for all of them first: a member's key is const, so the vector's own growth would copy
// every member, value and all. (simdjson counts up to 0xFFFFFF members, more than a file within the read
// limit can hold.)
Json::object_t::Container& members_with_room(Json& object, std::size_t count) {
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(count);
    return members;
}

// The value as the strict reader builds it: a whole number without a sign is unsigned there.
Json to_json(dom::element value) {
    switch (value.type()) {
        case dom::element_type::ARRAY: {
            Json out = Json::array();
            for (dom::element item : as_array(value)) out.push_back(to_json(item));
            return out;
        }
        case dom::element_type::OBJECT: {
            const dom::object object = as_object(value);
            Json out = Json::object();
            auto& members = members_with_room(out, object.size());
            for (const dom::key_value_pair member : object)
                members.emplace_back(std::string(member.key), to_json(member.value));
            return out;
        }
        case dom::element_type::INT64: {
            const std::int64_t i = value.get_int64().value_unsafe();
            return i < 0 ? Json(i) : Json(static_cast<std::uint64_t>(i));
        }
        case dom::element_type::UINT64: return Json(value.get_uint64().value_unsafe());
        case dom::element_type::DOUBLE: return Json(value.get_double().value_unsafe());
        case dom::element_type::STRING: return Json(std::string(value.get_string().value_unsafe()));
        case dom::element_type::BOOL: return Json(value.get_bool().value_unsafe());
        case dom::element_type::NULL_VALUE: return Json(nullptr);
    }
    return Json(nullptr);
}

bool read_text(dom::element value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    out.assign(text);
    return true;
}

// A profile in object form with each of its four fields once and of its type, as profile_from_json reads
// it. A profile with other keys (skipped there) goes through the whole check, since those may nest.
constexpr std::size_t kProfileDepth = 2;  // the root object, the list, the profile

bool read_profile(dom::element value, Profile& out, std::vector<std::string_view>& keys) {
    dom::object object;
    if (value.get_object().get(object)) return false;
    unsigned found = 0;  // a bit per field
    bool others = false;
    for (const dom::key_value_pair member : object) {
        unsigned field = 0;
        bool ok = true;
        if (member.key == "name") field = 1, ok = read_text(member.value, out.name);
        else if (member.key == "server") field = 2, ok = read_text(member.value, out.server);
        else if (member.key == "username") field = 4, ok = read_text(member.value, out.username);
        else if (member.key == "online") field = 8, ok = !member.value.get_bool().get(out.online);
        else others = true;
        if (!ok || (found & field)) return false;
        found |= field;
    }
    return found == 15 && (!others || keeps_strict_rules(value, kProfileDepth, keys));
}

bool read_profiles(dom::element value, std::vector<Profile>& out, std::vector<std::string_view>& keys) {
    dom::array list;
    if (value.get_array().get(list)) return false;
    out.resize(list.size());
    std::size_t i = 0;
    for (dom::element item : list)
        if (!read_profile(item, out[i++], keys)) return false;
    return true;
}

}  // namespace

std::optional<Config> read_plain_config(std::string_view text, std::size_t room) {
    if (!library_active_implementation()) return std::nullopt;
    dom::parser parser;
    dom::element root;
    // With room enough past its end the text is read where it lies, else from a padded copy.
    if (parser.parse(text.data(), text.size(), room < simdjson::SIMDJSON_PADDING).get(root) || !root.is_object())
        return std::nullopt;
    std::vector<std::string_view> keys;
    if (!unique_keys(as_object(root), keys)) return std::nullopt;
    // The profiles, nearly all of a long file, go straight into records; the few other members are read
    // by the record table, as the strict reader's document would be.
    Json rest = Json::object();
    auto& rest_members = members_with_room(rest, as_object(root).size());
    std::vector<Profile> profiles;
    for (const dom::key_value_pair member : as_object(root)) {
        if (member.key == "profiles") {
            if (!read_profiles(member.value, profiles, keys)) return std::nullopt;
        } else {
            if (!keeps_strict_rules(member.value, 1, keys)) return std::nullopt;
            rest_members.emplace_back(std::string(member.key), to_json(member.value));
        }
    }
    auto config = config_from_json(rest);
    if (!config) return std::nullopt;
    config->profiles = std::move(profiles);
    return std::move(*config);
}

}  // namespace mv::home::detail

// Declared by simdjson's headers and taken from the library opened above, which read_plain_config has found
// before any parser asks for it.
simdjson::internal::atomic_ptr<const simdjson::implementation>& simdjson::get_active_implementation() {
    return mv::home::detail::library_active_implementation()();
}
