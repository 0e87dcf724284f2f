/*
 * Encodes form pairs as application/x-www-form-urlencoded text for the transport's POST bodies.
 */
#include "mv/auth/transport.hpp"

namespace mv::auth {

namespace {

void append_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        // Letters, digits and * - . _ stay as they are, a space becomes '+', and every other byte,
        // each UTF-8 byte included, becomes %XX in capital hex: "a b/é" gives "a+b%2F%C3%A9".
        bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
                    b == '-' || b == '.' || b == '_';
        if (keep) {
            out.push_back(ch);
        } else if (b == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
}

}  // namespace

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        append_encoded(out, name);
        out.push_back('=');
        append_encoded(out, value);
    }
    return out;
}

}  // namespace mv::auth
