/*
 * Sends events to the application through a weak reference, failing with a message once it has
 * ended.
 */
#include "mv/launcher/app/app_events.hpp"

namespace mv::launcher {

Status AppEventSink::emit(std::string_view event_name, std::string_view compact_json_payload) {
    auto app = app_.lock();
    if (!app) return fail("cannot emit {}: the application has ended", event_name);
    return app->emit(event_name, compact_json_payload);
}

}  // namespace mv::launcher
