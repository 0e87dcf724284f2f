// The nine skin commands. The three that only touch the library file answer at once; the other six
// read their arguments on a runtime worker and do all their file, network and image work in one job on
// the blocking pool.

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "state_lookup.hpp"
#include "mv/common/utf8.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/async_command.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/launcher/skinlib/add.hpp"
#include "mv/launcher/skinlib/import_equip.hpp"
#include "mv/launcher/skinlib/library.hpp"
#include "mv/launcher/skinlib/skin_commands.hpp"

namespace mv::launcher {

using namespace skinlib;

namespace {

// Answers with the error, or with the serialized cards of the updated library.
void respond_cards(CommandRequest& request, const Result<std::vector<SkinCard>>& cards) {
    if (!cards) return respond_error(request, cards.error());
    respond_with_json(request, serialize_skin_cards(*cards));
}

// A process-wide counter starting at 1; each run_blocking call takes a distinct number for its
// cancel and panic texts.
std::atomic<std::uint64_t> g_next_task{1};

// The protector of the stored account is optional to the jobs: without one they act as if nobody
// were signed in.
std::shared_ptr<platform::DataProtector> find_protector(const CommandRequest& request) {
    return request.app ? request.app->state().try_get<platform::DataProtector>() : nullptr;
}

// AppState and SkinServices must both be registered; if either is missing, prepare fails and the
// request is answered with that error before any job exists.
Result<SkinJobEnv> job_env(const CommandRequest& request, std::string_view command) {
    auto state = TRY(webview::request_state<AppState>(request, "state", command));
    auto services = TRY(webview::request_state<SkinServices>(request, "state", command));
    return SkinJobEnv::of(*services, state->data_path, find_protector(request));
}

using SkinWork = std::move_only_function<Result<Json>()>;

// Queues the work as one job and answers what it gives; a job that throws is answered like a panicked
// task, so the page always learns why nothing came back.
void run_blocking(CommandRequest& request, std::move_only_function<Result<SkinWork>(const CommandRequest&)> prepare) {
    // The number is taken before spawning so the cancel text can name it; for example, the first
    // call gets 1 and the text "task 1 was cancelled".
    const std::uint64_t task = g_next_task.fetch_add(1);
    spawn_command(
        command_runtime(), std::move(request),
        [task, prepare = std::move(prepare)](const CommandRequest& r) mutable -> Result<CommandJob> {
            // Prepare runs on the runtime worker; its error answers the request without queuing a
            // job.
            SkinWork work = TRY(prepare(r));
            return CommandJob([task, work = std::move(work)]() mutable -> Result<std::optional<Json>> {
                try {
                    // An error Result returns normally through TRY; only a thrown exception
                    // reaches the handlers below.
                    return TRY(work());
                } catch (const std::exception& e) {
                    return std::unexpected(Error(skin_task_panic_text(task, e.what())));
                } catch (...) {
                    return std::unexpected(Error(skin_task_panic_text(task, std::nullopt)));
                }
            });
        },
        fmt::format("task {} was cancelled", task));
}

// Moves an error out unchanged, or serializes the cards.
Result<Json> cards_json(Result<std::vector<SkinCard>> cards) {
    if (!cards) return std::unexpected(std::move(cards).error());
    return serialize_skin_cards(*cards);
}

}  // namespace

// Builds the text for a job that threw: without a message it is "task N panicked", and with one
// the message is quoted and escaped. For example, task 7 with the message a"b followed by a
// newline gives: task 7 panicked with message "a\"b\n".
std::string skin_task_panic_text(std::uint64_t task, std::optional<std::string_view> message) {
    if (!message) return fmt::format("task {} panicked", task);
    std::string quoted = "\"";
    // Invalid bytes are replaced before decoding; if decoding still fails, the message shows as
    // empty quotes.
    const std::u32string cps = utf8::decode(utf8::replace_invalid(*message)).value_or(std::u32string());
    for (char32_t c : cps) {
        switch (c) {
            case U'"': quoted += "\\\""; break;
            case U'\\': quoted += "\\\\"; break;
            case U'\t': quoted += "\\t"; break;
            case U'\r': quoted += "\\r"; break;
            case U'\n': quoted += "\\n"; break;
            case U'\0': quoted += "\\0"; break;
            default:
                // Controls, and the combining marks and invisible format characters that would attach to
                // or hide in the text around them.
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) ||
                    (c >= 0x2028 && c <= 0x202E) || c == 0xFEFF) {
                    quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    // Any other code point is appended as raw UTF-8.
                    utf8::append(quoted, c);
                }
        }
    }
    quoted += '"';
    return fmt::format("task {} panicked with message {}", task, quoted);
}

// ---- at once ----

void skins_list(CommandRequest& request) {
    AppState* state = command_app_state(request, "skins_list");
    if (!state) return;
    // Listing has no error path here; the cards are serialized as returned.
    respond_with_json(request, serialize_skin_cards(list_skin_cards(state->data_path)));
}

void skin_delete(CommandRequest& request) {
    auto id = command_arg_string(request, "skin_delete", "id");
    if (!id) return respond_error(request, id.error());
    AppState* state = command_app_state(request, "skin_delete");
    if (!state) return;
    respond_cards(request, delete_skin(state->data_path, *id));
}

void skin_favorite(CommandRequest& request) {
    auto id = command_arg_string(request, "skin_favorite", "id");
    if (!id) return respond_error(request, id.error());
    AppState* state = command_app_state(request, "skin_favorite");
    if (!state) return;
    respond_cards(request, toggle_skin_favorite(state->data_path, *id));
}

// ---- as tasks ----

void skin_get(CommandRequest& request) {
    // The request is moved into the spawned task, so it must not be used after this call; the same
    // holds for every handler below that calls run_blocking.
    run_blocking(request, [](const CommandRequest& r) -> Result<SkinWork> {
        std::string name = TRY(command_arg_string(r, "skin_get", "name"));
        std::optional<std::string> uuid = TRY(command_arg_opt_string(r, "skin_get", "uuid"));
        SkinJobEnv env = TRY(job_env(r, "skin_get"));
        // The uuid is passed as a view into the captured string, which lives as long as the job.
        return SkinWork([env = std::move(env), name = std::move(name), uuid = std::move(uuid)]() -> Result<Json> {
            const assets::SkinLookup found = TRY(assets::skin_of_name(
                env.lookup_env(), name, uuid ? std::optional<std::string_view>(*uuid) : std::nullopt));
            Json o = Json::object();
            o["name"] = found.name;
            o["uuid"] = found.uuid;
            o["slim"] = found.slim;
            o["data_url"] = found.data_url;
            return o;
        });
    });
}

void skin_add_name(CommandRequest& request) {
    run_blocking(request, [](const CommandRequest& r) -> Result<SkinWork> {
        std::string name = TRY(command_arg_string(r, "skin_add_name", "name"));
        SkinJobEnv env = TRY(job_env(r, "skin_add_name"));
        return SkinWork([env = std::move(env), name = std::move(name)] {
            return cards_json(skin_add_name_blocking(env, name));
        });
    });
}

void skin_add_url(CommandRequest& request) {
    run_blocking(request, [](const CommandRequest& r) -> Result<SkinWork> {
        std::string url = TRY(command_arg_string(r, "skin_add_url", "url"));
        SkinJobEnv env = TRY(job_env(r, "skin_add_url"));
        return SkinWork([env = std::move(env), url = std::move(url)] {
            return cards_json(skin_add_url_blocking(env, url));
        });
    });
}

void skin_add_file(CommandRequest& request) {
    run_blocking(request, [](const CommandRequest& r) -> Result<SkinWork> {
        // The page sends these two argument names in camelCase.
        std::string file_name = TRY(command_arg_string(r, "skin_add_file", "fileName"));
        std::string data_url = TRY(command_arg_string(r, "skin_add_file", "dataUrl"));
        SkinJobEnv env = TRY(job_env(r, "skin_add_file"));
        return SkinWork([env = std::move(env), file_name = std::move(file_name), data_url = std::move(data_url)] {
            return cards_json(skin_add_file_blocking(env, file_name, data_url));
        });
    });
}

void skin_import_current(CommandRequest& request) {
    run_blocking(request, [](const CommandRequest& r) -> Result<SkinWork> {
        std::string name = TRY(command_arg_string(r, "skin_import_current", "name"));
        std::optional<std::string> uuid = TRY(command_arg_opt_string(r, "skin_import_current", "uuid"));
        // Import takes the online flag from the page, while skin_equip works it out from the
        // configuration.
        bool online = TRY(command_arg_bool(r, "skin_import_current", "online"));
        SkinJobEnv env = TRY(job_env(r, "skin_import_current"));
        return SkinWork([env = std::move(env), name = std::move(name), uuid = std::move(uuid), online]() -> Result<Json> {
            return serialize_skin_cards(skin_import_current_blocking(
                env, name, uuid ? std::optional<std::string_view>(*uuid) : std::nullopt, online));
        });
    });
}

// With last naming a profile, that profile's flag decides. Otherwise only a single profile counts.
// For example: last "A" with A offline gives false; no last with one online profile gives true; no
// last with two profiles gives false.
bool active_profile_online(const home::Config& config) {
    if (config.last) {
        for (const home::Profile& p : config.profiles)
            if (p.name == *config.last) return p.online;
    }
    return config.profiles.size() == 1 && config.profiles.front().online;
}

void skin_equip(CommandRequest& request) {
    run_blocking(request, [](const CommandRequest& r) -> Result<SkinWork> {
        std::string id = TRY(command_arg_string(r, "skin_equip", "id"));
        auto state = TRY(webview::request_state<AppState>(r, "state", "skin_equip"));
        // The configuration is read on the runtime worker before the job, so the job uses the
        // online flag as it was when the command arrived.
        const bool online = active_profile_online(snapshot_config(*state));
        SkinJobEnv env = TRY(job_env(r, "skin_equip"));
        return SkinWork([env = std::move(env), id = std::move(id), online] {
            return cards_json(skin_equip_blocking(env, id, online));
        });
    });
}

}  // namespace mv::launcher
