/*
 * Builds the HTTP agent for release requests: a 15-second connect timeout, a 30-second header
 * timeout, a caller-chosen body timeout and CA file, the release user agent, and status_as_answer
 * turned off.
 */
#include "mv/release/release_agent.hpp"

namespace mv::release {

std::unique_ptr<http::Agent> new_release_agent(std::chrono::seconds body_timeout,
                                               const std::filesystem::path& ca_file) {
    http::AgentOptions options;
    options.ca_file = ca_file;
    options.settings.connect_timeout = std::chrono::seconds(15);
    options.settings.head_timeout = std::chrono::seconds(30);
    options.settings.body_timeout = body_timeout;
    options.settings.status_as_answer = false;
    options.settings.user_agent = std::string(kReleaseUserAgent);
    return std::make_unique<http::Agent>(std::move(options));
}

}  // namespace mv::release
