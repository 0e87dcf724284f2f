/*
 * Shared helpers for the world's fake services: console lines prefixed with [world] and written
 * one at a time, a wrapper that logs each handled request unless quieted, JSON body and error
 * helpers, bearer-token reading, and an id counter.
 */
#include <atomic>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "world.hpp"

namespace mv::world {

namespace {

std::mutex say_mutex;
std::atomic<bool> quiet_requests{false};

}  // namespace

void say(std::string_view line) {
    // The mutex keeps lines from concurrent handlers whole.
    std::lock_guard lock(say_mutex);
    std::fwrite("[world] ", 1, 8, stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void set_quiet(bool quiet) { quiet_requests = quiet; }

fakes::Handler logged(std::string service, fakes::Handler handler) {
    return [service = std::move(service), handler = std::move(handler)](const RecordedRequest& r) {
        Reply reply = handler(r);
        // Logged after the handler returns, so the line shows the status of the reply it built.
        if (!quiet_requests) say(fmt::format("{} {} {} -> {}", service, r.method, r.target, reply.status));
        return reply;
    };
}

Json json_body(const RecordedRequest& r) {
    auto parsed = parse_json(r.body, {.refuse_duplicates = false});
    // A body that does not parse yields JSON null.
    return parsed ? std::move(*parsed) : Json(nullptr);
}

Reply json_reply(const Json& value, int status) { return Reply::json(to_compact_json(value), status); }

Reply error_reply(int status, std::string_view code, std::string_view message) {
    return json_reply(Json{{"error", Json{{"code", std::string(code)}, {"message", std::string(message)}}}}, status);
}

std::string bearer(const RecordedRequest& r) {
    const auto value = r.header("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    // An absent header, or one without the Bearer prefix, gives an empty token.
    if (!value || !value->starts_with(kPrefix)) return {};
    return value->substr(kPrefix.size());
}

// Pre-incremented, so the first id for prefix p is p-1.
std::string WorldState::next_id(std::string_view prefix) { return fmt::format("{}-{}", prefix, ++counter_); }

}  // namespace mv::world
