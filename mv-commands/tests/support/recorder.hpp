#pragma once
// What the page would receive, recorded: the answers of commands sent through the channel and the events
// the launcher emits. Shared by the command table's own tests and the program's tests of the composed
// launcher.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/state/events.hpp"
#include "mv/webview/command.hpp"

namespace mv::commands::testing {

using webview::InvokeAnswer;

struct Recorder {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<InvokeAnswer>> answers = std::make_shared<std::vector<InvokeAnswer>>();

    std::shared_ptr<webview::Responder> responder() {
        return std::make_shared<webview::Responder>([m = mutex, a = answers](InvokeAnswer x) {
            std::lock_guard lock(*m);
            a->push_back(std::move(x));
        });
    }
    std::vector<InvokeAnswer> all() const {
        std::lock_guard lock(*mutex);
        return *answers;
    }
};

// What the page sees: the JSON text of a success, or "ERR " and the text of a failure.
inline std::string seen(const InvokeAnswer& a) { return a.kind == InvokeAnswer::Kind::Ok ? a.body : "ERR " + a.body; }

// Every event the launcher sent, in order, as "name payload" and by name.
class RecordedEvents final : public state::EventSink {
public:
    // Called on the emitting thread after the event is recorded.
    std::function<void(std::string_view name, std::string_view payload)> after;

    Status emit(std::string_view name, std::string_view payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(name, payload);
        }
        changed_.notify_all();
        if (after) after(name, payload);
        return {};
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [n, p] : events_) out.push_back(n + " " + p);
        return out;
    }
    std::vector<std::string> payloads(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [n, p] : events_)
            if (n == name) out.push_back(p);
        return out;
    }
    // Waits until `count` events of that name have come; their payloads, or fewer on time-out.
    std::vector<std::string> wait_for(std::string_view name, std::size_t count = 1,
                                      std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const auto& e : events_) n += e.first == name;
            return n >= count;
        });
        lock.unlock();
        return payloads(name);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace mv::commands::testing
