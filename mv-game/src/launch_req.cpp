/*
 * Reads a LaunchReq from JSON given either as an object keyed by field name or as a four-element
 * array in field order. Both shapes are reduced to four pointers in kFields order, and from_values
 * builds the struct from them. Only mode is required, and errors come back through Result.
 */
#include "mv/game/launch_req.hpp"

namespace mv::game {

namespace {

constexpr const char* kFields[] = {"mode", "profile", "address", "server_name"};

Result<LaunchReq> from_values(const Json* const (&v)[4]) {
    LaunchReq req;
    if (!v[0]) return std::unexpected(json_missing_field(kFields[0]));
    req.mode = TRY(json_string(*v[0]));
    // Element i of v fills optional[i - 1], so this array must keep the kFields order after mode;
    // a field that is absent leaves its optional empty.
    std::optional<std::string>* optional[] = {&req.profile, &req.address, &req.server_name};
    for (int i = 1; i < 4; ++i)
        if (v[i]) *optional[i - 1] = TRY(json_opt_string(*v[i]));
    return req;
}

}  // namespace

Result<LaunchReq> read_launch_req(const Json& value) {
    const Json* v[4] = {};
    if (value.is_object()) {
        for (int i = 0; i < 4; ++i) {
            auto it = value.find(kFields[i]);
            if (it != value.end()) v[i] = &*it;
        }
        return from_values(v);
    }
    if (value.is_array()) {
        // The array form must have exactly four elements, one for each field, including the
        // optional ones.
        if (value.size() != 4)
            return std::unexpected(json_invalid_length(value.size(), "struct LaunchReq with 4 elements"));
        for (int i = 0; i < 4; ++i) v[i] = &value[static_cast<std::size_t>(i)];
        return from_values(v);
    }
    return std::unexpected(json_type_error(value, "struct LaunchReq"));
}

}  // namespace mv::game
