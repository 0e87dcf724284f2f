/*
 * Reads a command's named arguments out of its IPC payload. Each getter finds its key through
 * lookup, required ones also through value, and every failure comes back framed with the key and
 * command by invalid_args.
 */
#include "mv/commands/args.hpp"

#include <variant>

namespace mv::commands {

namespace {

// Success passes through unchanged; an error is rewrapped so that it names the key.
template <typename T>
Result<T> framed(Result<T>&& r, const CommandArgs& args, std::string_view key) {
    if (r) return std::move(r);
    return std::unexpected(args.invalid(key, std::move(r).error()));
}

}  // namespace

Error invalid_args(std::string_view command, std::string_view key, Error why) {
    return std::move(why).context("invalid args `{}` for command `{}`", key, command);
}

// JSON that is not an object reads as having no keys, so required getters report the key missing
// and optional ones report it absent; only a bytes payload fails here.
Result<const Json*> CommandArgs::lookup(std::string_view key) const {
    if (std::holds_alternative<webview::RawPayload>(*payload_))
        return std::unexpected(
            invalid(key, Error::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       command_, key)));
    const Json& args = std::get<Json>(*payload_);
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

Result<const Json*> CommandArgs::value(std::string_view key) const {
    const Json* v = TRY(lookup(key));
    if (!v) return std::unexpected(invalid(key, Error::format("command {} missing required key {}", command_, key)));
    return v;
}

Result<std::string> CommandArgs::string(std::string_view key) const {
    const Json* v = TRY(value(key));
    return framed(json_string(*v), *this, key);
}

Result<std::optional<std::string>> CommandArgs::opt_string(std::string_view key) const {
    const Json* v = TRY(lookup(key));
    if (!v) return std::optional<std::string>{};
    return framed(json_opt_string(*v), *this, key);
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
    const Json* v = TRY(value(key));
    return framed(json_bool(*v), *this, key);
}

Result<std::optional<bool>> CommandArgs::opt_bool(std::string_view key) const {
    const Json* v = TRY(lookup(key));
    // Both an absent key and an explicit null give an empty optional; any other value that is not
    // a boolean is an error.
    if (!v || v->is_null()) return std::optional<bool>{};
    bool b = TRY(framed(json_bool(*v), *this, key));
    return std::optional<bool>(b);
}

Result<std::uint64_t> CommandArgs::u64(std::string_view key) const {
    const Json* v = TRY(value(key));
    return framed(json_u64(*v), *this, key);
}

}  // namespace mv::commands
