// Strict JSON: the reader of every record on disk and every answer of a web service. Whatever it
// accepts must come back unchanged through both writers.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mv/common/json.hpp"

namespace {

void check_round_trip(const mv::Json& value, const mv::JsonReadOptions& options) {
    for (const auto& text : {mv::to_compact_json(value), mv::to_pretty_json(value)}) {
        auto again = mv::parse_json(text, options);
        if (!again || *again != value) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mv::JsonReadOptions strict;
    mv::JsonReadOptions lenient{.refuse_duplicates = false, .max_depth = 16};
    for (const auto& options : {strict, lenient}) {
        auto value = mv::parse_json(text, options);
        if (!value) continue;
        check_round_trip(*value, options);
        (void)mv::json_describe(*value);
        (void)mv::json_u64(*value);
        (void)mv::json_i64(*value);
        (void)mv::json_f32_value(*value);
        (void)mv::json_opt_string(*value);
    }
    return 0;
}
