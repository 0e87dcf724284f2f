/*
 * Decides whether the client jar of a Minecraft version may be loaded. client_jar_refusal builds
 * the jar and description paths in the version's folder and opens the jar without following links.
 * It then reads the description, which must be writable only by the player or root, for the
 * client's SHA-1 and size, and passes both to check_loaded_file with the caller's CheckedFiles. An
 * unsafe id or a missing jar yields nothing; any other failure yields a sentence naming the path
 * and the repair.
 */
#include "mv/game/client_jar.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/json.hpp"

namespace mv::game {

namespace fs = std::filesystem;

namespace {

// Cap on the description's read: 8 << 20 bytes, 8 MiB.
constexpr std::uint64_t kDescriptionLimit = 8u << 20;

// A version id as one safe path component (letters, digits, "+-._", not starting with a dot).
bool safe_id(std::string_view id) {
    // The leading-dot rule shuts out "." and ".."; a separator fails the loop below, so "1.20.4"
    // passes and "../x" does not.
    if (id.empty() || id.size() > 64 || id.front() == '.') return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.' || c == '_'))
            return false;
    return true;
}

std::optional<std::string> sha1_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string text = value.get<std::string>();
    if (text.size() != 40) return std::nullopt;
    // Upper-case hex is folded to lower case to match the lower-case digests compared later:
    // "AB12…" becomes "ab12…".
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return text;
}

// The digest and size the description gives the client, or why it gives none that counts.
Result<LoadedContent> described_client(const fs::path& description) {
    auto file = TRY(open_for_reading(description, Links::Refuse));
    // The description vouches for the jar, so it must be one that nobody else could have written.
    if (auto why = others_could_write_program(file)) return fail("{}", *why);
    const auto text = TRY(read_file(file, kDescriptionLimit));
    const auto json = parse_json(text);
    // Every missing or malformed field gives the same refusal text.
    const auto none = [] { return fail("it gives no digest of the client"); };
    if (!json || !json->is_object()) return none();
    const auto downloads = json->find("downloads");
    if (downloads == json->end() || !downloads->is_object()) return none();
    const auto client = downloads->find("client");
    if (client == downloads->end() || !client->is_object()) return none();
    const auto sha1 = client->find("sha1");
    const auto size = client->find("size");
    if (sha1 == client->end() || size == client->end()) return none();
    const auto digest = sha1_text(*sha1);
    const auto bytes = json_u64(*size);
    if (!digest || !bytes) return none();
    // The last field finishes the refusal sentence after "its content is not ".
    return LoadedContent{*bytes, Digest::Kind::Sha1, *digest, "Minecraft's that its description names"};
}

}  // namespace

std::optional<std::string> client_jar_refusal(const fs::path& versions, std::string_view version,
                                              CheckedFiles& checked) {
    if (!safe_id(version)) return std::nullopt;
    const fs::path folder = versions / std::string(version);
    const fs::path jar = folder / fmt::format("{}.jar", version);
    const fs::path description = folder / fmt::format("{}.json", version);
    constexpr std::string_view repair =
        "repair the game to have its files anew (MarvoltLauncher repair, or Repair on the launcher's Play page)";
    auto file = open_for_reading(jar, Links::Refuse);
    if (!file) {
        // Only ENOENT counts as "no client here"; any other open failure, a refused link included,
        // is reported.
        if (file.error().detail() == ENOENT) return std::nullopt;
        return fmt::format("the game's client {} could not be opened ({}); {}", jar.string(), file.error().display(),
                           repair);
    }
    const auto content = described_client(description);
    if (!content)
        return fmt::format(
            "the game's client {} cannot be checked: its description {} does not count ({}), so the client may not "
            "be Minecraft's; {}",
            jar.string(), description.string(), content.error().display(), repair);
    // A jar found whole is noted in `checked`, so its next check costs no digest once the caller
    // saves the record.
    const auto refusal = check_loaded_file(*file, *content, checked);
    if (!refusal) return std::nullopt;
    return fmt::format("the game's client {}: {}, so it may not be Minecraft's; {}", jar.string(), refusal->why,
                       repair);
}

}  // namespace mv::game
