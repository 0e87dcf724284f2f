#pragma once
// Strict JSON: the launcher reads outside and on-disk JSON with rules tighter than nlohmann's defaults
// (no byte-order mark, no key given twice, bounded nesting), keeps object keys in order, and writes
// pretty (two blanks, no final line feed) or compact text byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mv/common/error.hpp"

namespace mv {

using Json = nlohmann::ordered_json;

struct JsonReadOptions {
    // A key given twice in one object is an error ("duplicate field `{}`"); off, the later value wins.
    bool refuse_duplicates = true;
    // Deepest allowed nesting of arrays and objects.
    std::size_t max_depth = 128;
};

// Parses one JSON value surrounded only by blanks, tabs, carriage returns and line feeds. A fault's text
// ends with where the reader stopped: "at line 3 column 11" (lines from 1, columns in bytes).
Result<Json> parse_json(std::string_view text, const JsonReadOptions& options = {});

// Pretty text: two blanks per level, "[]" and "{}" for empty containers, no final line feed.
std::string to_pretty_json(const Json& value);
// Compact text: no white space between tokens.
std::string to_compact_json(const Json& value);

// A single-precision number as the JSON number of its shortest decimal form (0.02f is written "0.02",
// 1.0f "1.0"), not the longer text of the double it widens to.
Json json_f32(float value);

// The reader's messages, worded as the launcher shows them inside its argument and record errors.
std::string json_describe(const Json& value);                         // "integer `5`", "string \"x\"", "sequence", ...
Error json_type_error(const Json& found, std::string_view expected);  // "invalid type: {}, expected {}"
Error json_missing_field(std::string_view key);                       // "missing field `{}`"
Error json_duplicate_field(std::string_view key);                     // "duplicate field `{}`"
Error json_invalid_length(std::size_t length, std::string_view expected);  // "invalid length {}, expected {}"

// Typed reads of one value; the error is json_type_error with the expected kind.
Result<std::string> json_string(const Json& v);
Result<std::optional<std::string>> json_opt_string(const Json& v);  // null -> none
Result<bool> json_bool(const Json& v);
Result<std::uint64_t> json_u64(const Json& v);  // non-negative whole number; 5.0 is not one
Result<std::uint32_t> json_u32(const Json& v);
Result<std::uint16_t> json_u16(const Json& v);
Result<std::int64_t> json_i64(const Json& v);
Result<double> json_f64(const Json& v);  // any number
Result<float> json_f32_value(const Json& v);

}  // namespace mv
