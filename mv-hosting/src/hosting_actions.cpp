/*
 * Turns an action name from the page into a method and an API path, then sends it with a bearer
 * token and a JSON body. plan_hosting_action looks the name up in a fixed table, runs that row's
 * input check, and only then checks and fills the server id. hosting_action_body bounds the
 * serialized input, and hosting_action_blocking hands the plan and body to send_hosting_call. The
 * checks only demand the members that guard deletions, purchases, consent and console commands;
 * every other member reaches the service untouched.
 */
#include <array>
#include <initializer_list>

#include "mv/hosting/hosting_requests.hpp"

namespace mv::hosting {

namespace {

using Method = http::Method;
using Check = std::optional<std::string_view> (*)(const Json& input);

constexpr std::string_view kInvalidId = "INVALID_ID";

// A member that must be true is the JSON value true: not "true", not 1.
bool member_true(const Json& input, std::string_view key) {
    // A non-object input, such as null or an array, has no members, so every required flag fails
    // on it.
    if (!input.is_object()) return false;
    auto it = input.find(key);
    return it != input.end() && it->is_boolean() && it->get<bool>();
}

// A pointer into `input` when the member exists and is a JSON string, else null, so a number or
// boolean of the same name counts as absent; the pointer lives only as long as `input`.
const std::string* member_string(const Json& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    auto it = input.find(key);
    return it != input.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Exact, case-sensitive match: "Start", " start", a missing member or a non-string member all
// fail.
bool member_one_of(const Json& input, std::string_view key, std::initializer_list<std::string_view> allowed) {
    const std::string* value = member_string(input, key);
    if (!value) return false;
    for (auto a : allowed)
        if (*value == a) return true;
    return false;
}

std::optional<std::string_view> check_power(const Json& input) {
    if (!member_one_of(input, "action", {"start", "stop", "restart"})) return "INVALID_POWER_ACTION";
    return std::nullopt;
}

std::optional<std::string_view> check_files(const Json& input) {
    if (!member_one_of(input, "action", {"list", "read", "write", "mkdir", "upload", "rename", "delete", "download"}))
        return "INVALID_FILE_ACTION";
    // member_one_of above already proved "action" is present and a string, so this pointer is
    // never null; only "delete" needs confirmation, while "write", "rename" and "upload" pass
    // without it.
    if (*member_string(input, "action") == "delete" && !member_true(input, "confirmed"))
        return "DELETE_CONFIRMATION_REQUIRED";
    return std::nullopt;
}

std::optional<std::string_view> check_console(const Json& input) {
    const std::string* command = member_string(input, "command");
    // One line: a line break would be a second command the player never typed.
    if (!command || command->empty() || command->find_first_of("\r\n") != std::string::npos) return "INVALID_COMMAND";
    return std::nullopt;
}

std::optional<std::string_view> check_delete(const Json& input) {
    const std::string* name = member_string(input, "confirmName");
    // confirmed must be the boolean true and confirmName a non-empty string; the name's value is
    // not compared with anything here.
    if (!member_true(input, "confirmed") || !name || name->empty()) return "DELETE_CONFIRMATION_REQUIRED";
    return std::nullopt;
}

std::optional<std::string_view> check_purchase(const Json& input) {
    // quoteId and requestId only have to be strings, even empty ones; their contents are not
    // checked here.
    if (!member_true(input, "confirmed") || !member_string(input, "quoteId") || !member_string(input, "requestId"))
        return "PURCHASE_CONFIRMATION_REQUIRED";
    return std::nullopt;
}

std::optional<std::string_view> check_consent(const Json& input) {
    // All three flags must be the boolean true, and version may be any string.
    if (!member_true(input, "termsAccepted") || !member_true(input, "privacyAcknowledged") ||
        !member_true(input, "refundPolicyAcknowledged") || !member_string(input, "version"))
        return "EXPLICIT_CONSENT_REQUIRED";
    return std::nullopt;
}

// One row per action name; `path` holds "{}" exactly in the rows where needs_id is true.
struct ActionEntry {
    std::string_view action;
    Check check;  // on `input`, before the id
    bool needs_id;
    Method method;
    std::string_view path;
};

// Names are unique, so the first match in plan_hosting_action is the only one. One path can carry
// two methods: "servers/{}" is PATCH for update and DELETE for delete, and "servers/{}/keepalive"
// is POST to start and DELETE to stop.
constexpr std::array kActions{
    ActionEntry{"quote", nullptr, false, Method::Post, "servers/quote"},
    ActionEntry{"subdomain", nullptr, false, Method::Post, "subdomains/check"},
    ActionEntry{"power", check_power, true, Method::Post, "servers/{}/power"},
    ActionEntry{"files", check_files, true, Method::Post, "servers/{}/files"},
    ActionEntry{"console", check_console, true, Method::Post, "servers/{}/console"},
    ActionEntry{"update", nullptr, true, Method::Patch, "servers/{}"},
    ActionEntry{"domain", nullptr, true, Method::Patch, "servers/{}/identity"},
    ActionEntry{"delete", check_delete, true, Method::Delete, "servers/{}"},
    ActionEntry{"create", check_purchase, false, Method::Post, "servers/provision"},
    ActionEntry{"upgrade", check_purchase, true, Method::Post, "servers/{}/upgrade/confirm"},
    ActionEntry{"upgrade-quote", nullptr, true, Method::Post, "servers/{}/upgrade/quote"},
    ActionEntry{"consent", check_consent, false, Method::Post, "legal/accept"},
    ActionEntry{"keepalive", nullptr, true, Method::Post, "servers/{}/keepalive"},
    ActionEntry{"keepalive-stop", nullptr, true, Method::Delete, "servers/{}/keepalive"},
    ActionEntry{"logout", nullptr, false, Method::Delete, "session"},
};

}  // namespace

Result<HostingActionPlan> plan_hosting_action(std::string_view action, const std::optional<std::string>& id,
                                              const Json& input) {
    for (const auto& entry : kActions) {
        if (entry.action.size() != action.size() || entry.action != action) continue;
        // The input check runs before the id check, so a delete with a bad id and no confirmation
        // fails with DELETE_CONFIRMATION_REQUIRED, not INVALID_ID.
        if (entry.check)
            if (auto refused = entry.check(input)) return fail_code(*refused);
        HostingActionPlan plan{
            .method = entry.method, .path = std::string(entry.path), .logout = entry.action == "logout"};
        if (entry.needs_id) {
            // Rows without "{}" ignore any id; for the others it must be 1 to 128 letters, digits,
            // "-" or "_".
            if (!is_hosting_id(id, kHostingIdMax)) return fail_code(kInvalidId);
            plan.path = fill_hosting_path(entry.path, *id);
        }
        return plan;
    }
    // Reached for any name not in the table, an empty one included.
    return fail_code("INVALID_ACTION");
}

Result<std::string> hosting_action_body(const Json& input) {
    // The limit applies to the serialized text, so escapes count: 23,000,000 bytes pass, one more
    // fails.
    std::string body = to_compact_json(input);
    if (body.size() > kHostingInputLimit) return fail_code("HOSTING_INPUT_LIMIT");
    return body;
}

HostingResult hosting_action_blocking(const HostingApi& api, const HostingActionPlan& plan, std::string token,
                                      std::string body) {
    HostingCall call;
    call.method = plan.method;
    call.path = plan.path;
    // Token and body are moved in; DELETE actions carry the body too.
    call.token = std::move(token);
    call.body = std::move(body);
    return send_hosting_call(api, call, kHostingRequestFailed);
}

}  // namespace mv::hosting
