#include "mv/common/json.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace mv {

namespace {

// "at line 2 column 5" for a reader that stopped after `read` bytes of `text`: lines counted from 1, columns
// in bytes from the start of the line up to and including the last byte read (0 when none of it was read).
std::string json_position(std::string_view text, std::size_t read) {
    const std::string_view before = text.substr(0, std::min(read, text.size()));
    const auto lines = static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
    return fmt::format("at line {} column {}", lines + 1, column);
}

// Counts the bytes nlohmann takes from the text, so that a fault the builder finds itself (a repeated key,
// too deep a nesting) can be placed too: nlohmann gives a position only with its own faults. Counting
// costs a step per byte, so a text is read through it only to place such a fault (see parse_json).
class CountingInput {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        Iterator(const char* at, std::size_t* read) : at_(at), read_(read) {}
        reference operator*() const { return *at_; }
        Iterator& operator++() {
            ++at_;
            ++*read_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const char* at_ = nullptr;
        std::size_t* read_ = nullptr;
    };

    explicit CountingInput(std::string_view text) : text_(text) {}
    Iterator begin() { return {text_.data(), &read_}; }
    Iterator end() { return {text_.data() + text_.size(), &read_}; }
    std::size_t read() const { return read_; }

private:
    std::string_view text_;
    std::size_t read_ = 0;
};

// Builds an ordered_json through nlohmann's SAX interface so that duplicate keys and depth are checked
// while parsing, before a hostile document can grow.
//
// ordered_json keeps an object as a vector of pairs: its own insert and find scan it, which made an object
// of n keys cost n² steps. Members are appended to the vector directly instead, and an object that grows
// past a few keys gets a side index of its keys for the duplicate check.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // `counted`, when given, is the input the text comes through: it places the builder's own faults.
    StrictBuilder(const JsonReadOptions& options, std::string_view text, const CountingInput* counted)
        : options_(options), text_(text), counted_(counted) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return fail_here("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Open& top = stack_.back();
        if (auto earlier = top.find(k)) {
            if (options_.refuse_duplicates) return fail_here(json_duplicate_field(k).text());
            // The later value wins, in the later position: the earlier member is dropped when the object closes.
            top.members()[*earlier].second = Json(Json::value_t::discarded);
            ++top.dropped;
        }
        key_ = std::move(k);
        return true;
    }

    // nlohmann counts the end of the input as a byte read.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        return fail_at(clean_message(ex.what()), position);
    }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }
    // The fault has no position: the text must be read again through a CountingInput to place it.
    bool unplaced() const { return unplaced_; }

private:
    // Below this many members a scan is cheaper than a hash index.
    static constexpr std::size_t kScanLimit = 16;

    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> index;  // key -> position, once the object is large
        std::size_t dropped = 0;                             // members replaced by a later duplicate

        // The map's own operator[] and emplace look keys up; its vector's do not.
        Json::object_t::Container& members() const { return value->get_ref<Json::object_t&>(); }

        std::optional<std::size_t> find(const std::string& key) {
            auto& m = members();
            if (index.empty() && m.size() >= kScanLimit) {
                for (std::size_t i = 0; i < m.size(); ++i)
                    if (!m[i].second.is_discarded()) index[m[i].first] = i;
            }
            if (!index.empty()) {
                auto it = index.find(key);
                if (it == index.end()) return std::nullopt;
                return it->second;
            }
            for (std::size_t i = 0; i < m.size(); ++i)
                if (m[i].first == key && !m[i].second.is_discarded()) return i;
            return std::nullopt;
        }

        Json* append(std::string&& key, Json&& v) {
            auto& m = members();
            if (!index.empty()) index.insert_or_assign(key, m.size());
            if (m.size() == m.capacity()) {
                // A member's key is const, so the vector's own growth copies every member, value and all
                // (the root of a large file was copied whole when its last key came). The values move.
                Json::object_t::Container grown;
                grown.reserve(std::max<std::size_t>(4, m.size() * 2));
                for (auto& [k, value] : m) grown.emplace_back(k, std::move(value));
                m.swap(grown);
            }
            m.emplace_back(std::move(key), std::move(v));
            return &m.back().second;
        }

        void drop_replaced() {
            if (dropped == 0) return;
            auto& m = members();
            Json::object_t kept;
            kept.reserve(m.size() - dropped);
            for (auto& [k, v] : m)
                if (!v.is_discarded()) kept.Container::emplace_back(k, std::move(v));
            value->get_ref<Json::object_t&>() = std::move(kept);
        }
    };

    static std::string clean_message(std::string_view what) {
        // nlohmann prefixes "[json.exception.parse_error.101] parse error at line 1, column 2: "
        auto colon = what.find(": ");
        if (what.starts_with("[json.exception") && colon != std::string_view::npos) what.remove_prefix(colon + 2);
        return std::string(what);
    }

    bool fail_at(std::string_view message, std::size_t position) {
        if (error_.empty()) error_ = fmt::format("{} {}", message, json_position(text_, position));
        return false;
    }

    // A fault found here rather than by nlohmann, placed where the input has got to.
    bool fail_here(std::string_view message) {
        if (counted_) return fail_at(message, counted_->read());
        if (error_.empty()) {
            error_ = std::string(message);
            unplaced_ = true;
        }
        return false;
    }

    // A container's address stays valid while it is open: nothing is added to its parent until it closes.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open& top = stack_.back();
        if (top.value->is_array()) {
            top.value->push_back(std::move(v));
            return &top.value->back();
        }
        return top.append(std::move(key_), std::move(v));
    }

    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }

    bool open(Json&& container) {
        if (stack_.size() >= options_.max_depth)
            return fail_here(fmt::format("nesting deeper than {} levels", options_.max_depth));
        Json* placed = place(std::move(container));
        stack_.push_back(Open{placed, {}, 0});
        return true;
    }

    bool close() {
        if (stack_.back().value->is_object()) stack_.back().drop_replaced();
        stack_.pop_back();
        return true;
    }

    const JsonReadOptions& options_;
    std::string_view text_;
    const CountingInput* counted_;
    bool unplaced_ = false;
    Json root_;
    std::vector<Open> stack_;
    std::string key_;
    std::string error_;
};

// One reading of the text, through `counted` when given; `unplaced` tells that a fault still needs its
// position.
Result<Json> read_json(std::string_view text, const JsonReadOptions& options, CountingInput* counted, bool& unplaced) {
    StrictBuilder builder(options, text, counted);
    bool ok = false;
    try {
        constexpr auto kJson = nlohmann::detail::input_format_t::json;
        ok = counted ? Json::sax_parse(counted->begin(), counted->end(), &builder, kJson, true, false)
                     : Json::sax_parse(text, &builder, kJson, true, false);
    } catch (const std::exception& ex) {
        return fail("invalid JSON: {}", ex.what());
    }
    if (ok) return builder.take();
    unplaced = builder.unplaced();
    return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
}

std::string shortest_f32(float value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string out(buf, ec == std::errc() ? end : buf);
    return out;
}

}  // namespace

Result<Json> parse_json(std::string_view text, const JsonReadOptions& options) {
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark is not allowed");
    bool unplaced = false;
    auto read = read_json(text, options, nullptr, unplaced);
    if (read || !unplaced) return read;
    CountingInput counted(text);
    return read_json(text, options, &counted, unplaced);
}

std::string to_pretty_json(const Json& value) {
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json json_f32(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    // The double nearest to the float's shortest decimal text prints back as that same text.
    std::string text = shortest_f32(value);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return Json(d);
}

std::string json_describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: {
            std::string t = Json(v.get<double>()).dump();
            return fmt::format("floating point `{}`", t);
        }
        case Json::value_t::string: return fmt::format("string {}", v.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

Error json_type_error(const Json& found, std::string_view expected) {
    return Error::format("invalid type: {}, expected {}", json_describe(found), expected);
}

Error json_missing_field(std::string_view key) { return Error::format("missing field `{}`", key); }

Error json_duplicate_field(std::string_view key) { return Error::format("duplicate field `{}`", key); }

Error json_invalid_length(std::size_t length, std::string_view expected) {
    return Error::format("invalid length {}, expected {}", length, expected);
}

Result<std::string> json_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(json_type_error(v, "a string"));
    return v.get<std::string>();
}

Result<std::optional<std::string>> json_opt_string(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return std::unexpected(json_type_error(v, "a string"));
    return std::optional<std::string>(v.get<std::string>());
}

Result<bool> json_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(json_type_error(v, "a boolean"));
    return v.get<bool>();
}

namespace {
template <typename T>
Result<T> json_unsigned_as(const Json& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::numeric_limits<T>::max()) return fail("invalid value: integer `{}`, expected {}", u, expected);
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return fail("invalid value: integer `{}`, expected {}", i, expected);
        if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
            return fail("invalid value: integer `{}`, expected {}", i, expected);
        return static_cast<T>(i);
    }
    return std::unexpected(json_type_error(v, expected));
}
}  // namespace

Result<std::uint64_t> json_u64(const Json& v) { return json_unsigned_as<std::uint64_t>(v, "u64"); }
Result<std::uint32_t> json_u32(const Json& v) { return json_unsigned_as<std::uint32_t>(v, "u32"); }
Result<std::uint16_t> json_u16(const Json& v) { return json_unsigned_as<std::uint16_t>(v, "u16"); }

Result<std::int64_t> json_i64(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("invalid value: integer `{}`, expected i64", u);
        return static_cast<std::int64_t>(u);
    }
    return std::unexpected(json_type_error(v, "i64"));
}

Result<double> json_f64(const Json& v) {
    if (!v.is_number()) return std::unexpected(json_type_error(v, "f64"));
    return v.get<double>();
}

Result<float> json_f32_value(const Json& v) {
    if (!v.is_number()) return std::unexpected(json_type_error(v, "f32"));
    return static_cast<float>(v.get<double>());
}

}  // namespace mv
