#pragma once
// Reading a command's named arguments. Every failure comes back framed as the page sees it:
// "invalid args `{key}` for command `{command}`: {why}". The payload may be raw bytes rather than a JSON
// value, which only a command that reads a key refuses, so the reader holds the payload as it came.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/webview/command.hpp"

namespace mv::commands {

// Wraps a reading error in the invalid-arguments frame.
Error invalid_args(std::string_view command, std::string_view key, Error why);

class CommandArgs {
public:
    CommandArgs(const webview::InvokePayload& payload, std::string_view command)
        : payload_(&payload), command_(command) {}

    std::string_view command() const { return command_; }
    // `why` in the frame of this command and `key`.
    Error invalid(std::string_view key, Error why) const { return invalid_args(command_, key, std::move(why)); }

    // The value under `key`; absent keys, and a raw bytes payload, are errors.
    Result<const Json*> value(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    // Absent and null are both none.
    Result<std::optional<std::string>> opt_string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // Absent and null are both none.
    Result<std::optional<bool>> opt_bool(std::string_view key) const;
    // A non-negative whole number that fits 64 bits; negatives and fractions are refused.
    Result<std::uint64_t> u64(std::string_view key) const;

    // A record read from the argument's value by `read` (a function of `const Json&` returning a Result);
    // the record reader's own message goes inside the frame.
    template <typename Read>
    auto record(std::string_view key, Read&& read) const -> decltype(read(std::declval<const Json&>())) {
        const Json* found = TRY(value(key));
        auto record = read(*found);
        if (!record) return std::unexpected(invalid(key, std::move(record).error()));
        return record;
    }

private:
    // The value under `key`: nullptr when the key is absent (a payload that is not an object has no keys).
    Result<const Json*> lookup(std::string_view key) const;

    const webview::InvokePayload* payload_;
    std::string_view command_;
};

}  // namespace mv::commands
