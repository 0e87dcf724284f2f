/*
 * Removes the sessionToken member from a JSON object and returns it, rewriting the object without
 * it.
 */
#include "mv/http/session_token.hpp"

#include <iterator>
#include <utility>

namespace mv::http {

std::optional<Json> take_session_token(Json& answer) {
    // Non-objects, and answers without the key, are left untouched.
    if (!answer.is_object()) return std::nullopt;
    auto found = answer.find("sessionToken");
    if (found == answer.end()) return std::nullopt;
    std::optional<Json> token = std::move(*found);
    const auto index = static_cast<std::size_t>(std::distance(answer.begin(), found));
    const std::size_t last = answer.size() - 1;
    Json rest = Json::object();
    std::size_t i = 0;
    // The last member moves into the removed member's slot. For keys a, sessionToken, c: index=1
    // and last=2, so the loop copies a, then c in place of sessionToken, and stops at i=2.
    for (auto it = answer.begin(); it != answer.end(); ++it, ++i) {
        if (i == last) break;
        if (i == index) {
            auto tail = std::prev(answer.end());
            rest[tail.key()] = std::move(tail.value());
        } else {
            rest[it.key()] = std::move(it.value());
        }
    }
    answer = std::move(rest);
    return token;
}

}  // namespace mv::http
