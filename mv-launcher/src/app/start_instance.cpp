#include "mv/launcher/app/start_instance.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "mv/launcher/app/entry.hpp"
#include "mv/launcher/app/entry_args.hpp"
#include "mv/platform/single_instance.hpp"

namespace mv::launcher {

namespace {

constexpr auto kInstanceRetryPause = std::chrono::milliseconds(100);
// What the console sends a launcher that holds the lock: nothing it acts on.
constexpr std::string_view kQuietMessage = "";

struct Instance {
    std::mutex mutex;
    std::function<void()> show;
    std::unique_ptr<platform::InstanceLock> lock;
};

// Never destroyed: the window ends its process without running destructors, and the lock's listener may
// take a message up to that moment.
Instance& instance() {
    static Instance* const held = new Instance;
    return *held;
}

void on_message(std::string_view message) {
    if (message != platform::kShowMessage) return;
    std::function<void()> show;
    {
        std::lock_guard guard(instance().mutex);
        show = instance().show;
    }
    if (show) show();
}

Result<std::unique_ptr<platform::InstanceLock>> attempt(std::string_view message,
                                                        platform::InstanceMessageHandler handler) {
    return platform::system_single_instance()->attempt(kSingleInstanceName, message, std::move(handler));
}

}  // namespace

Result<bool> hold_window_instance(bool relaunched) {
    const int attempts = single_instance_attempts(relaunched);
    Result<std::unique_ptr<platform::InstanceLock>> lock = nullptr;
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) std::this_thread::sleep_for(kInstanceRetryPause);
        lock = attempt(platform::kShowMessage, on_message);
        if (lock && *lock) {
            std::lock_guard guard(instance().mutex);
            instance().lock = std::move(*lock);
            return true;
        }
    }
    if (!lock) return std::unexpected(std::move(lock).error());
    return false;
}

Result<bool> try_console_instance() {
    // Held without listening: a window started meanwhile finds it held and ends, as beside any launcher that
    // runs; the console holds it only for the start's own steps.
    auto lock = TRY(attempt(kQuietMessage, nullptr));
    if (!lock) return false;
    std::lock_guard guard(instance().mutex);
    instance().lock = std::move(lock);
    return true;
}

void release_console_instance() {
    std::unique_ptr<platform::InstanceLock> lock;
    {
        std::lock_guard guard(instance().mutex);
        lock = std::move(instance().lock);
    }
}

void on_show_request(std::function<void()> show) {
    std::lock_guard guard(instance().mutex);
    instance().show = std::move(show);
}

}  // namespace mv::launcher
