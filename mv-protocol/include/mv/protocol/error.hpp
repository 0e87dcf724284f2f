#pragma once
// The protocol library's one error type. Its texts are Polish, as the server list shows them.

#include <cstdint>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "mv/common/error.hpp"

namespace mv::protocol {

// An I/O failure of the stream: the description shown inside the Io text, and whether it was a time-out
// (the ping tells a connect time-out apart from other failures).
struct IoError {
    std::string text;
    bool timed_out = false;

    bool operator==(const IoError&) const = default;
};

struct ProtocolError {
    enum class Kind {
        UnexpectedEnd,
        VarIntTooLong,
        InvalidUtf8,
        StringTooLong,
        ArrayTooLarge,
        PacketTooLarge,
        InvalidData,
        Nbt,
        Compression,
        Crypto,
        Disconnected,
        Auth,
        Io,
    };

    Kind kind = Kind::InvalidData;
    // UnexpectedEnd: need, left; StringTooLong: length, limit; ArrayTooLarge: count, left;
    // PacketTooLarge: size in `a`.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    // The text of the kinds that carry one; for Io the stream's description.
    std::string text;
    bool timed_out = false;  // Io only

    static ProtocolError unexpected_end(std::uint64_t need, std::uint64_t left) {
        return {Kind::UnexpectedEnd, need, left, {}, false};
    }
    static ProtocolError varint_too_long() { return {Kind::VarIntTooLong, 0, 0, {}, false}; }
    static ProtocolError invalid_utf8() { return {Kind::InvalidUtf8, 0, 0, {}, false}; }
    static ProtocolError string_too_long(std::uint64_t length, std::uint64_t limit) {
        return {Kind::StringTooLong, length, limit, {}, false};
    }
    static ProtocolError packet_too_large(std::uint64_t size) { return {Kind::PacketTooLarge, size, 0, {}, false}; }
    static ProtocolError invalid_data(std::string text) { return {Kind::InvalidData, 0, 0, std::move(text), false}; }
    static ProtocolError compression(std::string text) { return {Kind::Compression, 0, 0, std::move(text), false}; }
    static ProtocolError io(IoError e) { return {Kind::Io, 0, 0, std::move(e.text), e.timed_out}; }

    std::string display() const;
    bool operator==(const ProtocolError&) const = default;
};

template <typename T>
using ProtoResult = std::expected<T, ProtocolError>;
using ProtoStatus = std::expected<void, ProtocolError>;

}  // namespace mv::protocol

template <>
struct fmt::formatter<mv::protocol::ProtocolError> : fmt::formatter<std::string_view> {
    auto format(const mv::protocol::ProtocolError& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
