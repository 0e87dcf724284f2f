#include "mv/protocol/ping.hpp"

#include "mv/protocol/buf.hpp"
#include "mv/protocol/conn.hpp"
#include "mv/protocol/session.hpp"

namespace mv::protocol {

namespace {


// Steps after the SRV lookup, each bounded by its own deadline and by the overall one.
ProtoResult<StatusResponse> run_exchange(const HostPort& target, const PingOptions& options, Deadline overall) {
    auto step = [&](std::chrono::milliseconds limit) { return std::min(Clock::now() + limit, overall); };

    const Deadline connect_deadline = step(options.limits.connect);
    const std::string connect_timeout = "przekroczono czas łączenia";
    auto addresses = resolve_host(target, options.dns, connect_deadline, connect_timeout);
    if (!addresses) return std::unexpected(ProtocolError::io(addresses.error()));
    auto stream = connect_tcp(*addresses, connect_deadline, connect_timeout);
    if (!stream) return std::unexpected(ProtocolError::io(stream.error()));

    ConnReader reader = conn_reader_new(*stream);
    // Declared after the reader so that it is released first: the sending side is shut before the socket
    // closes with the last handle.
    ConnWriter writer(std::move(*stream));

    Bytes handshake{0x00};
    encode_handshake({kPingProtocolVersion, target.host, target.port, 1}, handshake);
    TRY(send_packet(writer, handshake, overall));
    const Bytes status_request{0x00};
    TRY(send_packet(writer, status_request, overall));

    Bytes response = TRY(read_packet(reader, step(options.limits.status)));
    ByteCursor cur(response);
    if (TRY(read_varint(cur)) != 0) return std::unexpected(ProtocolError::invalid_data("oczekiwano status_response"));
    std::string json = TRY(read_string(cur, kStatusJsonMaxChars));

    const auto start = Clock::now();
    Bytes ping{0x01};
    write_i64(ping, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    TRY(send_packet(writer, ping, overall));
    // Whatever comes back (or nothing) ends the wait: the pong only measures the latency.
    (void)read_packet(reader, step(options.limits.pong));
    if (Clock::now() >= overall) return std::unexpected(ProtocolError::io({"timed out", true}));
    const auto latency = std::max(Clock::now() - start, Clock::duration::zero());
    return parse_status_json(std::move(json), std::chrono::duration_cast<std::chrono::nanoseconds>(latency));
}

}  // namespace

std::optional<std::string> ping_icon(std::optional<std::string> favicon) {
    if (favicon && favicon->starts_with(kIconPrefix) && favicon->size() < kIconLimit) return favicon;
    return std::nullopt;
}

Json ping_result_json(const PingResult& r) {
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
    PingResult result;
    result.address = std::move(address);
    if (!target) {
        result.error = "Invalid address";
        return result;
    }
    const Deadline overall = Clock::now() + options.limits.total;
    const HostPort resolved =
        srv_lookup_step(*target, options.dns, std::min(Clock::now() + options.limits.srv, overall));
    auto status = run_exchange(resolved, options, overall);
    // Once the bound has passed nothing of the exchange counts, whatever it had got by then.
    if (Clock::now() >= overall) {
        result.error = "Timed out";
        return result;
    }
    if (!status) {
        result.error = status.error().display();
        return result;
    }
    result.online = true;
    result.motd = component_to_plain_text(status->description, TextResolver{});
    result.players = status->online;
    result.max = status->max;
    result.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(status->latency).count());
    result.version = status->version_name;
    result.icon = ping_icon(std::move(status->favicon));
    return result;
}

}  // namespace mv::protocol
