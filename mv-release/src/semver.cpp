/*
 * Parses semantic-version text into SemVer and orders two SemVers. parse_semver walks one
 * string_view cursor through the major, minor and patch numbers, then an optional '-' pre-release
 * list and an optional '+' build list. Each helper removes what it accepts from the front of the
 * cursor, and on failure reports the first unexpected character or the end of input. The ordering
 * compares the three numbers and then the pre-release identifiers.
 */
#include "mv/release/semver.hpp"

#include <algorithm>
#include <limits>

namespace mv::release {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::string describe_char(std::string_view rest) {
    if (rest.empty()) return "end of input";
    return fmt::format("character '{}'", rest.front());
}

Result<std::uint64_t> parse_number(std::string_view& rest, std::string_view what) {
    std::size_t n = 0;
    while (n < rest.size() && is_digit(rest[n])) ++n;
    // No digit at all, as in "1..2", fails here; "0" alone is allowed, but "01" fails on the next
    // line.
    if (n == 0) return fail("unexpected {} while parsing {}", describe_char(rest), what);
    if (n > 1 && rest[0] == '0') return fail("invalid leading zero in {}", what);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto digit = static_cast<std::uint64_t>(rest[i] - '0');
        // Checked before multiplying: with max 18446744073709551615, a value of
        // 1844674407370955161 followed by digit 6 fails, because (max - 6) / 10 is
        // 1844674407370955160; digit 5 passes and gives max exactly.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return fail("value of {} exceeds the 64-bit limit", what);
        value = value * 10 + digit;
    }
    rest.remove_prefix(n);
    return value;
}

Status expect_dot(std::string_view& rest, std::string_view after) {
    if (rest.empty() || rest.front() != '.')
        return fail("unexpected {} after {}, expected '.'", describe_char(rest), after);
    rest.remove_prefix(1);
    return {};
}

// Dot-separated identifiers up to `stop` (or the end); numeric pre-release identifiers have no leading zero.
Result<std::vector<std::string>> parse_identifiers(std::string_view& rest, char stop, bool pre_release) {
    std::string_view what = pre_release ? "pre-release identifier" : "build metadata";
    std::vector<std::string> out;
    for (;;) {
        std::size_t n = 0;
        while (n < rest.size() && is_ident_char(rest[n])) ++n;
        if (n == 0) {
            // An empty segment shows up here as end of input, a second dot, or the stop character
            // where an identifier should start, e.g. "1.0.0-a..b" or "1.0.0-+x".
            if (rest.empty() || rest.front() == '.' || rest.front() == stop)
                return fail("empty identifier segment in {}", what);
            return fail("unexpected {} while parsing {}", describe_char(rest), what);
        }
        std::string_view ident = rest.substr(0, n);
        // Leading zeros are refused only for numeric pre-release identifiers: "-01" fails, while
        // "+01" and "-0a" are accepted.
        if (pre_release && n > 1 && ident[0] == '0' && all_digits(ident))
            return fail("invalid leading zero in {}", what);
        out.emplace_back(ident);
        rest.remove_prefix(n);
        // Build metadata passes '\0' as its stop, so it normally runs to the end of the text; a
        // pre-release list stops at '+' and leaves that '+' for parse_semver.
        if (rest.empty() || rest.front() == stop) return out;
        if (rest.front() != '.') return fail("unexpected {} while parsing {}", describe_char(rest), what);
        rest.remove_prefix(1);
    }
}

// Numeric identifiers have no leading zeros, so the longer one is the larger: no overflow at any length.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Numbers compare by length first, so "10" > "9"; equal lengths compare digit by digit.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below any alphanumeric one; two alphanumerics compare bytewise,
    // so "B" < "a".
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

// Build metadata never enters the comparison, so 1.0.0+a and 1.0.0+b are equal. The emptiness
// flags compare as bools, so the side without a pre-release is greater: 1.0.0 > 1.0.0-rc.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below its release.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    std::size_t n = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // When all shared identifiers match, the longer list is greater: 1.0.0-alpha < 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semantic version");
    std::string_view rest = text;
    SemVer v;
    v.major = TRY(parse_number(rest, "major version number"));
    TRY(expect_dot(rest, "major version number"));
    v.minor = TRY(parse_number(rest, "minor version number"));
    TRY(expect_dot(rest, "minor version number"));
    v.patch = TRY(parse_number(rest, "patch version number"));
    // The '-' section is tried first and ends at '+', so "1.0.0-a+b" fills both lists, while
    // "1.0.0+b-a" puts the single identifier "b-a" into build.
    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        v.pre = TRY(parse_identifiers(rest, '+', true));
    }
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        v.build = TRY(parse_identifiers(rest, '\0', false));
    }
    if (!rest.empty()) return fail("unexpected {} after the version", describe_char(rest));
    return v;
}

}  // namespace mv::release
