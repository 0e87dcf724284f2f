#pragma once
// The ping started on an Asio loop; `done` is called on the loop's thread, exactly once.

#include <asio.hpp>

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "mv/protocol/ping.hpp"

namespace mv::protocol {

void start_ping(asio::io_context& io, std::string address, std::optional<HostPort> target, const PingOptions& options,
                PingDone done);

// An Asio error as the stream's description ("... (os error N)").
IoError io_error_from(const std::error_code& ec);

}  // namespace mv::protocol
