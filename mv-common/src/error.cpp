/*
 * Reads an error's chain of message parts: the first part, the last part, or all of them joined by
 * ": ".
 */
#include "mv/common/error.hpp"

namespace mv {

namespace {
// Gives text() and root() a string whose reference stays valid when the chain is empty.
const std::string kEmpty;
}

const std::string& Error::text() const { return chain_.empty() ? kEmpty : chain_.front(); }

const std::string& Error::root() const { return chain_.empty() ? kEmpty : chain_.back(); }

std::string Error::display() const {
    std::string out;
    for (const auto& part : chain_) {
        // The separator goes only between parts: ["open", "denied"] gives "open: denied".
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

}  // namespace mv
