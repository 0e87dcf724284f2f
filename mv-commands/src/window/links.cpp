/*
 * Lets only well-formed https links reach the desktop opener and refuses everything else with a
 * fixed message.
 */
#include "mv/commands/window/links.hpp"

#include "mv/common/utf8.hpp"

namespace mv::commands {

bool is_openable_https_link(std::string_view link) {
    if (link.size() < 9 || link.size() > 2048 || !link.starts_with("https://")) return false;
    auto cps = utf8::decode(link);
    if (!cps) return false;
    for (char32_t c : *cps) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || utf8::is_white_space(c) || c == U'"' || c == U'<' || c == U'>')
            return false;
    }
    return true;
}

Status open_https_link(platform::DesktopOpener& opener, std::string_view link) {
    if (!is_openable_https_link(link)) return fail(std::string(kOnlyHttpsLinks));
    return opener.open(link);
}

}  // namespace mv::commands
