/*
 * Reads typed arguments from a command request's payload. Every reader goes through lookup, which
 * rejects a raw bytes payload and yields null for an absent key. Required readers turn that null
 * into a "missing required key" error through command_arg_value. Optional readers turn it into an
 * empty optional. framed wraps each conversion error through invalid_args, so every failure names
 * both the key and the command.
 */
#include "mv/launcher/commands/args.hpp"

#include <variant>

namespace mv::launcher {

namespace {

// The value under `key`: nullptr when the key is absent (a payload that is not an object has no keys).
Result<const Json*> lookup(const CommandRequest& request, std::string_view command, std::string_view key) {
    if (std::holds_alternative<webview::RawPayload>(request.payload))
        return std::unexpected(invalid_args(
            command, key,
            Error::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                          key)));
    const Json& args = std::get<Json>(request.payload);
    // A JSON payload that is not an object, such as an array, acts as if no key were present:
    // required keys fail as missing and optional ones come back empty.
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

template <typename T>
Result<T> framed(Result<T>&& r, std::string_view command, std::string_view key) {
    if (r) return std::move(r);
    return std::unexpected(invalid_args(command, key, std::move(r).error()));
}

}  // namespace

// Example: key "path" on command "open" wraps the original error with the context "invalid args
// `path` for command `open`".
Error invalid_args(std::string_view command, std::string_view key, Error why) {
    return std::move(why).context("invalid args `{}` for command `{}`", key, command);
}

Result<const Json*> command_arg_value(const CommandRequest& request, std::string_view command,
                                      std::string_view key) {
    const Json* value = TRY(lookup(request, command, key));
    // A key that is present with a null value passes this check and is left to the type
    // conversion.
    if (!value)
        return std::unexpected(
            invalid_args(command, key, Error::format("command {} missing required key {}", command, key)));
    return value;
}

Result<std::string> command_arg_string(const CommandRequest& request, std::string_view command,
                                       std::string_view key) {
    const Json* v = TRY(command_arg_value(request, command, key));
    return framed(json_string(*v), command, key);
}

Result<std::optional<std::string>> command_arg_opt_string(const CommandRequest& request, std::string_view command,
                                                          std::string_view key) {
    const Json* v = TRY(lookup(request, command, key));
    // An absent key gives an empty optional. An explicit null is handed to json_opt_string
    // instead.
    if (!v) return std::optional<std::string>{};
    return framed(json_opt_string(*v), command, key);
}

Result<bool> command_arg_bool(const CommandRequest& request, std::string_view command, std::string_view key) {
    const Json* v = TRY(command_arg_value(request, command, key));
    return framed(json_bool(*v), command, key);
}

Result<std::optional<bool>> command_arg_opt_bool(const CommandRequest& request, std::string_view command,
                                                 std::string_view key) {
    const Json* v = TRY(lookup(request, command, key));
    // Unlike the string reader, an explicit JSON null gives an empty optional here before any
    // conversion.
    if (!v || v->is_null()) return std::optional<bool>{};
    bool b = TRY(framed(json_bool(*v), command, key));
    return std::optional<bool>(b);
}

Result<std::uint64_t> command_arg_unsigned(const CommandRequest& request, std::string_view command,
                                           std::string_view key) {
    const Json* v = TRY(command_arg_value(request, command, key));
    return framed(json_u64(*v), command, key);
}

}  // namespace mv::launcher
