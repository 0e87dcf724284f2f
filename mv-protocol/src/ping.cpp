/*
 * Public entry points of the status ping: a blocking `server_ping` that runs one ping on a private
 * loop, a `PingLoop` that keeps one loop on a background thread for many pings at once, and
 * helpers that turn a result into JSON and filter the favicon.
 */
#include "mv/protocol/ping.hpp"

#include "mv/common/thread.hpp"
#include "mv/protocol/ping_loop.hpp"
#include "ping_async.hpp"

namespace mv::protocol {

std::optional<std::string> ping_icon(std::optional<std::string> favicon) {
    // An icon without the expected prefix, or at or over the size limit, is dropped rather than
    // failing the ping.
    if (favicon && favicon->starts_with(kIconPrefix) && favicon->size() < kIconLimit) return favicon;
    return std::nullopt;
}

Json ping_result_json(const PingResult& r) {
    // Absent values become JSON null, so every key is present in every object.
    auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
    Json j = Json::object();
    j["address"] = r.address;
    j["online"] = r.online;
    j["motd"] = r.motd;
    j["players"] = opt(r.players);
    j["max"] = opt(r.max);
    j["latency_ms"] = opt(r.latency_ms);
    j["version"] = r.version;
    j["icon"] = opt(r.icon);
    j["error"] = opt(r.error);
    return j;
}

PingResult server_ping(std::string address, std::optional<HostPort> target, const PingOptions& options) {
    asio::io_context io(1);
    std::optional<PingResult> out;
    start_ping(io, std::move(address), std::move(target), options, [&out](PingResult r) { out = std::move(r); });
    io.run();
    // `run` returns only after the ping's completion set `out`, since `done` is called exactly
    // once.
    return std::move(*out);
}

struct PingLoop::Impl {
    asio::io_context io{1};
    // The work guard keeps `run` from returning while no ping is pending; the destructor resets it
    // so the thread finishes pending pings and exits.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    Thread thread;
};

PingLoop::PingLoop() : impl_(std::make_unique<Impl>()) {
    ThreadOptions options;
    options.name = "mv-ping-loop";
    auto started = start_thread(std::move(options), [io = &impl_->io] { io->run(); });
    // Without its own thread the loop still works: each ping then runs its loop until it is done.
    if (started) impl_->thread = std::move(*started);
}

PingLoop::~PingLoop() {
    impl_->work.reset();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void PingLoop::ping(std::string address, std::optional<HostPort> target, PingOptions options, PingDone done) {
    // Without the thread the ping blocks the caller and `done` runs before this returns.
    if (!impl_->thread.joinable()) return done(server_ping(std::move(address), std::move(target), options));
    // Posting creates the ping on the loop thread, where all its handlers run; `this` stays valid
    // because the shared loop is never destroyed.
    asio::post(impl_->io, [this, address = std::move(address), target = std::move(target), options = std::move(options),
                           done = std::move(done)]() mutable {
        start_ping(impl_->io, std::move(address), std::move(target), options, std::move(done));
    });
}

PingLoop& shared_ping_loop() {
    // Never destroyed: pings may still be under way while the process ends.
    static PingLoop* loop = new PingLoop();
    return *loop;
}

}  // namespace mv::protocol
