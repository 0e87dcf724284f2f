#pragma once
// The launcher's error value: a user-facing text plus the chain of causes beneath it.
// Displayed outermost first, joined by ": " ("writing launcher.json: permission denied").

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace mv {

class Error {
public:
    Error() = default;
    explicit Error(std::string text) { chain_.push_back(std::move(text)); }

    template <typename... Args>
    static Error format(fmt::format_string<Args...> f, Args&&... args) {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }

    // An error whose text is its code, for the codes that reach the front end as they are.
    static Error coded(std::string_view code) { return Error(std::string(code)).with_code(code); }

    // Wraps this error under a context that names the action and the object.
    Error context(std::string text) && {
        chain_.insert(chain_.begin(), std::move(text));
        return std::move(*this);
    }
    template <typename... Args>
    Error context(fmt::format_string<Args...> f, Args&&... args) && {
        return std::move(*this).context(fmt::format(f, std::forward<Args>(args)...));
    }

    // Outermost text only.
    const std::string& text() const;
    // Innermost cause.
    const std::string& root() const;
    const std::vector<std::string>& chain() const { return chain_; }
    // The whole chain joined by ": ".
    std::string display() const;

    // What went wrong, for callers that branch on it: a short stable name ("HTTP_BEFORE_HEAD",
    // "HOSTING_NOT_CONNECTED"); empty when nobody needs to tell this error apart. A name rather than one
    // enum: each library declares its own codes beside its code, and several of them already are the
    // names the front end receives.
    const std::string& code() const { return code_; }
    Error with_code(std::string_view code) && {
        code_ = std::string(code);
        return std::move(*this);
    }
    bool has_code(std::string_view code) const { return code_ == code; }

    // A number that goes with the error: an HTTP status, an errno, a Windows error.
    int detail() const { return detail_; }
    Error with_detail(int detail) && {
        detail_ = detail;
        return std::move(*this);
    }

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;
    std::string code_;
    int detail_ = 0;
};

// A value or the error that stopped it. A class of its own rather than a name for std::expected only so that
// it can be [[nodiscard]]: a dropped Result is a failure nobody hears, and the build makes dropping one an
// error. Write (void) where dropping is meant. Everything else is std::expected's, and a std::expected (what
// its monadic members return) converts back.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    using Base::operator=;
    Result() = default;
    Result(Base base) : Base(std::move(base)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

inline std::unexpected<Error> fail_code(std::string_view code) { return std::unexpected(Error::coded(code)); }

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error::format(f, std::forward<Args>(args)...));
}

// Adds a context to the error of a result, leaving a value untouched.
template <typename T>
Result<T> with_context(Result<T>&& r, std::string text) {
    if (r) return std::move(r);
    return std::unexpected(std::move(r).error().context(std::move(text)));
}

}  // namespace mv

template <>
struct fmt::formatter<mv::Error> : fmt::formatter<std::string_view> {
    auto format(const mv::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};

// TRY(expr): the value of a successful std::expected, or return its error from the enclosing function.
// The error converts to the enclosing function's error type, so a library with its own error kind can TRY
// calls that return mv::Error when it offers that conversion.
#define TRY(expr)                                                      \
    __extension__({                                                    \
        auto&& mv_try_result_ = (expr);                                \
        if (!mv_try_result_) [[unlikely]]                              \
            return std::unexpected(std::move(mv_try_result_).error()); \
        std::move(mv_try_result_).value();                             \
    })
