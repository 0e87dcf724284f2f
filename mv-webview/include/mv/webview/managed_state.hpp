#pragma once
// Shared objects registered once at start-up and found again by their type when a command runs.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "mv/common/error.hpp"

namespace mv::webview {

class ManagedState {
public:
    ManagedState() = default;
    ManagedState(const ManagedState&) = delete;
    ManagedState& operator=(const ManagedState&) = delete;

    // Registers the object under its type. A type is registered once: a second call keeps the first
    // object and answers false.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return objects_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // Puts `value` in place of what is registered under T (or registers it). Only tests do this: they
    // register the real application first and then swap one piece for a fake.
    template <typename T>
    void replace(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        objects_[std::type_index(typeid(T))] = std::move(value);
    }

    // The object registered under T, or empty.
    template <typename T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return {};
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// The framework's answer for a command that asks for a type nobody registered.
std::string state_not_managed_text(std::string_view key, std::string_view command);

}  // namespace mv::webview
