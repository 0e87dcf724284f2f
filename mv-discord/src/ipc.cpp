/*
 * Implements the platform-neutral part of the Discord socket: trying the numbered sockets in turn,
 * packing and unpacking the 8-byte frame header, and the reader loop. The raw connect, read and
 * write calls come from the detail functions in ipc_io.hpp. A frame is built whole and handed to
 * write_all in one call. Reading takes the header first, then exactly the announced payload
 * length.
 */
#include "mv/discord/ipc.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "ipc_io.hpp"

namespace mv::discord {
namespace {

void put_u32le(std::string& out, std::uint32_t v) {
    // Least significant byte first, so 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32le(const unsigned char* p) {
    // The reverse of put_u32le: bytes 04 03 02 01 read back as 0x01020304.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

IpcHandle& IpcHandle::operator=(IpcHandle&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Result<IpcConnection> connect_ipc_pipe(const platform::EnvReader& env) {
    const std::filesystem::path dir = ipc_socket_dir(env);
    // This placeholder is returned only if no socket was tried; otherwise the last attempt's error
    // replaces it.
    Error last("no Discord socket tried");
    for (int n = 0; n < kIpcSocketCount; ++n) {
        auto connection = detail::connect_one(dir / fmt::format("discord-ipc-{}", n));
        // The first socket that accepts is used, and the errors of earlier attempts are discarded.
        if (connection) return connection;
        last = std::move(connection).error();
    }
    return std::unexpected(std::move(last));
}

std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload) {
    std::string frame;
    frame.reserve(kIpcHeaderSize + payload.size());
    put_u32le(frame, opcode);
    put_u32le(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

Status write_ipc_frame(const IpcHandle& writer, std::uint32_t opcode, std::string_view payload) {
    // The length field is 32 bits, so a longer payload cannot be described in the header.
    if (payload.size() > UINT32_MAX) return fail("writing to Discord: the payload does not fit a frame");
    return detail::write_all(writer, encode_ipc_frame(opcode, payload));
}

Result<IpcFrame> read_ipc_frame(const IpcHandle& reader) {
    unsigned char header[kIpcHeaderSize];
    TRY(detail::read_exact(reader, reinterpret_cast<char*>(header), sizeof(header)));
    IpcFrame frame;
    frame.opcode = get_u32le(header);
    const std::uint32_t length = get_u32le(header + 4);
    // The limit is checked before the resize, so a header announcing up to 4 GiB never leads to
    // that allocation.
    if (length > kMaxIncomingPayload) return std::unexpected(Error(std::string(kFrameTooLarge)).with_detail(EINVAL));
    frame.payload.resize(length);
    TRY(detail::read_exact(reader, frame.payload.data(), length));
    return frame;
}

void pipe_reader_main(IpcHandle reader, Sender<ReaderEvent> events) {
    for (;;) {
        auto frame = read_ipc_frame(reader);
        if (!frame) {
            (void)events.send(ConnectionLost{});
            break;
        }
        // send fails only once the worker has reset its receiver.
        if (!events.send(std::move(*frame))) break;  // the worker gave this connection up
    }
    reader.close();
    // Dropping this sender lets the worker's receiver report Disconnected once no other sender
    // remains.
    events.reset();
}

}  // namespace mv::discord
