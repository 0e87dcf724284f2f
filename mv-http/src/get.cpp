/*
 * Builds the default pooled agent and fetches a URL's body as a string. Both failure paths yield
 * the same plain "HTTP <status>" text, whether the agent hands an error status back as an answer
 * or as an error.
 */
#include "mv/http/get.hpp"

#include <utility>

namespace mv::http {

AgentOptions default_agent_options(std::filesystem::path ca_file) {
    AgentOptions o;
    o.settings.total_timeout = std::chrono::duration_cast<Duration>(kCallLimit);
    // Error statuses then come back as answers, which get_bytes rejects through ok() below.
    o.settings.status_as_answer = true;
    o.settings.max_redirects = kMaxRedirects;
    o.settings.decode_content = true;
    o.pooled = true;
    o.ca_file = std::move(ca_file);
    return o;
}

std::unique_ptr<Agent> new_agent(std::filesystem::path ca_file) {
    return std::make_unique<Agent>(default_agent_options(std::move(ca_file)));
}

Result<std::string> get_bytes(const Agent& agent, std::string_view url, std::size_t limit) {
    Request r = Request::get(std::string(url));
    r.body_limit = limit;
    auto sent = agent.send(r);
    if (!sent) {
        // An agent that turns error statuses into errors still yields the plain "HTTP {}" text.
        if (is_status_error(sent.error())) return fail("HTTP {}", status_of(sent.error()));
        return std::unexpected(Error(sent.error().display()));
    }
    // This is the path taken with the default options, since they return error statuses as
    // answers.
    if (!sent->ok()) return fail("HTTP {}", sent->status);
    return std::move(sent->body);
}

}  // namespace mv::http
