#pragma once
// Name lookups started on an Asio loop and answered on it, so that many pings can resolve at once on one
// thread. The blocking forms in dns.hpp run these on a loop of their own.

#include <asio.hpp>

#include <expected>
#include <functional>
#include <vector>

#include "mv/protocol/dns.hpp"

namespace mv::protocol {

using AddressesResult = std::expected<std::vector<SocketAddress>, IoError>;

void async_srv_lookup(asio::io_context& io, const HostPort& target, const DnsSettings& dns, Deadline deadline,
                      std::move_only_function<void(HostPort)> done);
void async_resolve_host(asio::io_context& io, const HostPort& target, const DnsSettings& dns, Deadline deadline,
                        const std::string& timeout_text, std::move_only_function<void(AddressesResult)> done);

}  // namespace mv::protocol
