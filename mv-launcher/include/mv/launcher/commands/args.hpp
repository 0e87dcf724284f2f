#pragma once
// Reading a command's named arguments. Every failure comes back framed as the page sees it:
// "invalid args `{key}` for command `{command}`: {why}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::CommandRequest;

// Wraps a reading error in the invalid-arguments frame.
Error invalid_args(std::string_view command, std::string_view key, Error why);

// The value under `key`; absent keys, and a raw bytes payload, are errors.
Result<const Json*> command_arg_value(const CommandRequest& request, std::string_view command, std::string_view key);

Result<std::string> command_arg_string(const CommandRequest& request, std::string_view command, std::string_view key);
// Absent and null are both none.
Result<std::optional<std::string>> command_arg_opt_string(const CommandRequest& request, std::string_view command,
                                                          std::string_view key);
Result<bool> command_arg_bool(const CommandRequest& request, std::string_view command, std::string_view key);
// Absent and null are both none.
Result<std::optional<bool>> command_arg_opt_bool(const CommandRequest& request, std::string_view command,
                                                 std::string_view key);
// A non-negative whole number that fits 64 bits; negatives and fractions are refused.
Result<std::uint64_t> command_arg_unsigned(const CommandRequest& request, std::string_view command,
                                           std::string_view key);

// A record read from the argument's value by `read` (a function of `const Json&` returning a Result);
// the record reader's own message goes inside the frame.
template <typename Read>
auto command_arg_record(const CommandRequest& request, std::string_view command, std::string_view key, Read&& read)
    -> decltype(read(std::declval<const Json&>())) {
    const Json* value = TRY(command_arg_value(request, command, key));
    auto record = read(*value);
    if (!record) return std::unexpected(invalid_args(command, key, std::move(record).error()));
    return record;
}

}  // namespace mv::launcher
