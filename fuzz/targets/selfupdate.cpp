// The self-update source: the release base a user or test may set (MARVOLT_UPDATE_BASE), the record of
// the installed launcher release (launcher-update.json), version texts, and the launcher's manifest.
//
// Input: the base text and the record text (each as a length-prefixed piece), then the manifest.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mv/common/services.hpp"
#include "mv/release/manifest.hpp"
#include "mv/selfupdate/source.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace {

using namespace mv::selfupdate;

void check_base(const std::string& text) {
    const bool allowed = is_allowed_update_base(text);
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == kUpdateBaseEnv) return text;
        return std::nullopt;
    };
    const std::string base = update_base_url(mv::ServiceBases::from_lookup(env), {});
    if (base.ends_with('/')) std::abort();
    if (base == builtin_update_base()) return;
    // Anything but the built-in base is plain http to exactly the loopback names, whatever was given.
    const std::string_view rest = std::string_view(base).substr(std::string_view("http://").size());
    const std::string_view host = rest.substr(0, rest.find_first_of(":/"));
    if (!base.starts_with("http://") || (host != "127.0.0.1" && host != "localhost") ||
        rest.find_first_of("@?#") != std::string_view::npos)
        std::abort();
    (void)allowed;
}

void check_record(std::string_view bytes) {
    auto state = read_state(bytes);
    if (!state) return;
    // The record written back reads as the same record.
    auto again = read_state(serialize_state(*state));
    if (!again || *again != *state) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    check_base(input.ConsumeRandomLengthString(300));
    check_record(input.ConsumeRandomLengthString(1000));
    const std::string manifest_text = input.ConsumeRemainingBytesAsString();
    (void)version_triple(manifest_text);

    auto manifest = mv::release::read_manifest_json(manifest_text);
    if (manifest && mv::release::validate_manifest(*manifest, mv::release::kLauncherExe)) {
        (void)version_triple(manifest->version);
    }
    return 0;
}
