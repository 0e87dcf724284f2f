#pragma once
// The launcher's event sink: every event goes to every page of the running application.

#include <memory>

#include "mv/state/events.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher {

class AppEventSink final : public state::EventSink {
public:
    explicit AppEventSink(std::weak_ptr<webview::AppHandle> app) : app_(std::move(app)) {}
    Status emit(std::string_view event_name, std::string_view compact_json_payload) override;

private:
    std::weak_ptr<webview::AppHandle> app_;
};

}  // namespace mv::launcher
