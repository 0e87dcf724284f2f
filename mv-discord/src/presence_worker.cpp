// The worker's state machine. Everything here runs on the "discord-presence" thread; the only objects it
// shares are the command channel and each connection's reader channel.

#include <memory>
#include <optional>
#include <utility>

#include "mv/common/json.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/thread.hpp"
#include "mv/common/utf8.hpp"
#include "mv/discord/ipc.hpp"
#include "mv/discord/presence.hpp"

namespace mv::discord {
namespace {

using Clock = std::chrono::steady_clock;

// What the launcher wants shown, or what this connection was last told.
struct NothingYet {
    bool operator==(const NothingYet&) const = default;
};
struct NoActivity {
    bool operator==(const NoActivity&) const = default;
};
using Shown = std::variant<NothingYet, NoActivity, PresenceActivity>;

struct LiveConnection {
    IpcHandle writer;
    Receiver<ReaderEvent> events;
};

enum class HandshakeAnswer { Pending, Ready, Refused };

// What an opcode-1 frame during the handshake says.
HandshakeAnswer read_handshake_answer(const std::string& payload) {
    auto doc = parse_json(payload);
    if (!doc || !doc->is_object()) return HandshakeAnswer::Pending;
    auto evt = doc->find("evt");
    if (evt == doc->end() || !evt->is_string()) return HandshakeAnswer::Pending;
    const auto& name = evt->get_ref<const std::string&>();
    if (name == "READY") return HandshakeAnswer::Ready;
    if (name == "ERROR") return HandshakeAnswer::Refused;
    return HandshakeAnswer::Pending;
}

// Wakes a reader thread that is still blocked on the connection, then closes our side.
void close_connection(IpcHandle& writer) {
    writer.shut_down();
    writer.close();
}

class PresenceWorker {
public:
    PresenceWorker(std::string client_id, platform::EnvReader env, PresenceTimings timings)
        : client_id_(std::move(client_id)),
          pid_(static_cast<std::uint32_t>(sys::process_id())),
          env_(std::move(env)),
          t_(timings) {}

    PresenceWorker(const PresenceWorker&) = delete;
    PresenceWorker& operator=(const PresenceWorker&) = delete;
    ~PresenceWorker() { drop_connection(); }

    void run(Receiver<PresenceCommand>& commands) {
        while (!stopped_) {
            auto command = commands.recv_for(t_.idle_wait);
            if (!command && command.error() == RecvError::Disconnected) {
                shutdown_step(Clock::now());
                return;
            }
            if (command) {
                if (auto* shutdown = std::get_if<PresenceShutdown>(&*command)) {
                    shutdown_step(Clock::now());
                    (void)shutdown->reply.send(ShutdownAck{});
                    return;
                }
                if (auto* update = std::get_if<PresenceUpdate>(&*command)) wanted_ = std::move(update->activity);
                else wanted_ = NoActivity{};
            }
            pass(Clock::now());
        }
    }

private:
    void pass(Clock::time_point now) {
        if (!connection_) try_connect(now);
        if (connection_) take_events(now);
        if (connection_) send_wanted(now);
    }

    void try_connect(Clock::time_point now) {
        if (std::holds_alternative<NothingYet>(wanted_)) return;
        if (next_attempt_ && now < *next_attempt_) return;
        next_attempt_ = now + t_.retry_delay;  // counted from the start, so a slow failure waits no longer

        auto pipe = connect_ipc_pipe(env_);
        if (!pipe) return;  // Discord is not running: try again later, say nothing
        if (!write_ipc_frame(pipe->writer, kOpHandshake, handshake_document(client_id_))) {
            close_connection(pipe->writer);
            return;
        }

        auto [sender, events] = make_channel<ReaderEvent>();
        auto reader = std::make_shared<IpcHandle>(std::move(pipe->reader));
        ThreadOptions reader_options;  // the reader has no name of its own
        reader_options.detached = true;
        auto started = start_thread(std::move(reader_options), [reader, sender = std::move(sender)]() mutable {
            pipe_reader_main(std::move(*reader), std::move(sender));
        });
        if (!started) {
            // Without a reader there is no presence for this run; the worker ends and later posts fail.
            close_connection(pipe->writer);
            stopped_ = true;
            return;
        }

        if (!await_ready(pipe->writer, events)) {
            close_connection(pipe->writer);
            return;
        }
        connection_ = LiveConnection{std::move(pipe->writer), std::move(events)};
        sent_ = NothingYet{};
        next_attempt_.reset();
    }

    bool await_ready(const IpcHandle& writer, Receiver<ReaderEvent>& events) {
        const auto deadline = Clock::now() + t_.handshake_limit;
        for (;;) {
            auto event = events.recv_until(deadline);
            if (!event) return false;  // no answer in time, or the reader is gone
            auto* frame = std::get_if<IpcFrame>(&*event);
            if (!frame) return false;  // connection lost
            switch (frame->opcode) {
                case kOpFrame:
                    switch (read_handshake_answer(frame->payload)) {
                        case HandshakeAnswer::Ready: return true;
                        case HandshakeAnswer::Refused: return false;
                        case HandshakeAnswer::Pending: break;
                    }
                    break;
                case kOpPing: (void)write_ipc_frame(writer, kOpPong, frame->payload); break;
                case kOpClose: return false;
                default: break;
            }
        }
    }

    void take_events(Clock::time_point now) {
        bool lost = false;
        for (;;) {
            auto event = connection_->events.try_recv();
            if (!event) {
                // A reader that is gone without a word has ended the connection all the same.
                if (event.error() == RecvError::Disconnected) lost = true;
                break;
            }
            if (std::holds_alternative<ConnectionLost>(*event)) {
                lost = true;
                continue;
            }
            const auto& frame = std::get<IpcFrame>(*event);
            if (frame.opcode == kOpClose) {
                lost = true;
            } else if (frame.opcode == kOpPing && !lost) {
                if (!write_ipc_frame(connection_->writer, kOpPong, frame.payload)) lost = true;
            }
        }
        if (lost) schedule_reconnect(now);
    }

    void send_wanted(Clock::time_point now) {
        if (last_send_ && (now < *last_send_ || now - *last_send_ < t_.send_gap)) return;
        if (std::holds_alternative<NothingYet>(wanted_) || wanted_ == sent_) return;
        const auto* activity = std::get_if<PresenceActivity>(&wanted_);
        if (send_set_activity(activity, now)) {
            sent_ = wanted_;
            // The moment of the write, not of the pass: a pass that first waited for a slow handshake
            // would otherwise let the next change follow sooner than the gap allows.
            last_send_ = Clock::now();
        }
    }

    bool send_set_activity(const PresenceActivity* activity, Clock::time_point now) {
        ++counter_;
        const std::string doc = activity_command_document(pid_, activity, presence_nonce(pid_, counter_));
        if (!write_ipc_frame(connection_->writer, kOpFrame, doc)) {
            schedule_reconnect(now);
            return false;
        }
        return true;
    }

    void schedule_reconnect(Clock::time_point now) {
        drop_connection();
        sent_ = NothingYet{};
        next_attempt_ = now + t_.retry_delay;
    }

    void shutdown_step(Clock::time_point now) {
        if (connection_ && std::holds_alternative<PresenceActivity>(sent_)) {
            if (!send_set_activity(nullptr, now)) return;
        }
        if (connection_) {
            (void)write_ipc_frame(connection_->writer, kOpClose, kCloseDocument);
            drop_connection();
        }
    }

    void drop_connection() {
        if (!connection_) return;
        close_connection(connection_->writer);
        connection_.reset();
    }

    const std::string client_id_;
    const std::uint32_t pid_;
    const platform::EnvReader env_;
    const PresenceTimings t_;

    std::uint64_t counter_ = 0;  // never reset, so nonces stay unique across reconnections
    std::optional<LiveConnection> connection_;
    Shown wanted_ = NothingYet{};
    Shown sent_ = NothingYet{};
    std::optional<Clock::time_point> last_send_;
    std::optional<Clock::time_point> next_attempt_;
    bool stopped_ = false;
};

}  // namespace

PresenceHandle start_presence(std::string_view client_id, platform::EnvReader env, PresenceTimings timings) {
    const std::string_view trimmed = utf8::trim(client_id);
    if (trimmed.empty()) return {};

    auto [sender, commands] = make_channel<PresenceCommand>();
    auto worker = std::make_shared<PresenceWorker>(std::string(trimmed), std::move(env), timings);
    auto receiver = std::make_shared<Receiver<PresenceCommand>>(std::move(commands));
    ThreadOptions thread_options;
    thread_options.name = "discord-presence";
    thread_options.detached = true;
    auto body = [worker = std::move(worker), receiver = std::move(receiver)]() mutable {
        worker->run(*receiver);
        // Release the state here, on the worker thread, so the connection closes now and the channel
        // tells later posts that the worker is gone.
        receiver.reset();
        worker.reset();
    };
    auto started = start_thread(std::move(thread_options), std::move(body));
    if (!started) return {};
    return PresenceHandle(std::move(sender), timings.shutdown_wait);
}

}  // namespace mv::discord
