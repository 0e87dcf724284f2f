#pragma once
// The one unbounded channel from a job's installer thread to its reporter: sending never blocks, the
// order is kept, and the receiving side ends once the sender is gone and everything is handled.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "mv/common/error.hpp"
#include "mv/game/update_outcome.hpp"
#include "mv/game/ports.hpp"

namespace mv::game {

struct JobProgress {
    ProgressReport report;
};
struct JobFinished {
    Result<GameJobOutcome> result;
};
using JobMessage = std::variant<JobProgress, JobFinished>;

class JobChannel {
public:
    void send(JobMessage message) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return;
            queue_.push_back(std::move(message));
        }
        ready_.notify_one();
    }
    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            sender_closed_ = true;
        }
        ready_.notify_one();
    }
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        queue_.clear();
    }
    // The next message; none once the sender has closed and the queue is empty.
    std::optional<JobMessage> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
        if (queue_.empty()) return std::nullopt;
        JobMessage m = std::move(queue_.front());
        queue_.pop_front();
        return m;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<JobMessage> queue_;
    bool sender_closed_ = false;
    bool receiver_gone_ = false;
};

// The sending end; closes the channel when it goes, so the reporter never waits for a sender that died.
class JobSender {
public:
    explicit JobSender(std::shared_ptr<JobChannel> channel) : channel_(std::move(channel)) {}
    JobSender(JobSender&&) = default;
    JobSender& operator=(JobSender&&) = default;
    JobSender(const JobSender&) = delete;
    JobSender& operator=(const JobSender&) = delete;
    ~JobSender() {
        if (channel_) channel_->close_sender();
    }
    void send(JobMessage message) const { channel_->send(std::move(message)); }

private:
    std::shared_ptr<JobChannel> channel_;
};

}  // namespace mv::game
