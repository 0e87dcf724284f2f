// Discord's local socket: the frame reader loop over whatever the peer sends, and the JSON of the
// frames the presence worker looks into.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "mv/common/json.hpp"
#include "mv/discord/ipc.hpp"

// Well below the smallest buffer a local socket has here.
constexpr std::size_t kSmallInput = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mv::discord;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    const std::string_view sent(reinterpret_cast<const char*>(data), size);
    auto send_all = [&] {
        std::size_t done = 0;
        while (done < sent.size()) {
            ssize_t n = ::write(fds[0], sent.data() + done, sent.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::shutdown(fds[0], SHUT_WR);
    };
    // An input larger than the socket's buffer is written from a thread of its own, so it cannot block
    // the reader; a small one (nearly all) goes in at once, which is many times faster.
    std::thread peer;
    if (size > kSmallInput) peer = std::thread(send_all);
    else send_all();

    auto [sender, receiver] = make_channel<ReaderEvent>();
    pipe_reader_main(IpcHandle(fds[1]), std::move(sender));
    if (peer.joinable()) peer.join();
    ::close(fds[0]);

    // The frames handed on, encoded again, are the bytes that came in, in order; the reader ends with
    // ConnectionLost because the peer closed.
    std::string again;
    bool lost = false;
    while (auto event = receiver.try_recv()) {
        if (lost) std::abort();
        if (std::holds_alternative<ConnectionLost>(*event)) {
            lost = true;
            continue;
        }
        const auto& frame = std::get<IpcFrame>(*event);
        if (frame.payload.size() > kMaxIncomingPayload) std::abort();
        again += encode_ipc_frame(frame.opcode, frame.payload);
        if (frame.opcode == kOpFrame) {
            auto doc = mv::parse_json(frame.payload);
            if (doc && doc->is_object()) (void)doc->contains("evt");
        }
    }
    if (!lost || !sent.starts_with(again)) std::abort();
    return 0;
}
