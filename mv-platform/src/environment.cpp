/*
 * Builds an environment reader over a fixed map, and reads a variable so that a set but empty
 * value counts the same as an unset one.
 */
#include "mv/platform/environment.hpp"

namespace mv::platform {

// std::less<> lets find take the string_view name without first building a std::string.
EnvReader fixed_env(std::map<std::string, std::string, std::less<>> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

std::optional<std::string> env_if_set(const EnvReader& env, std::string_view name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace mv::platform
