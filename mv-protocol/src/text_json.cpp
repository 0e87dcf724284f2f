// Builds text components from JSON. Servers send all kinds of shapes, so nothing here fails: an unusable
// key leaves its field unset or drops the piece that needs it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "mv/protocol/text.hpp"

namespace mv::protocol {

namespace {

// Points into obj; null when obj is not an object or the key is missing.
const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Only actual JSON strings count; a number under the key gives null rather than being converted.
const std::string* string_member(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// An integer that fits a signed 64-bit integer, as its low 32 bits.
std::optional<std::int32_t> low_i32(const Json& v) {
    // E.g. 4294967297 gives 1 and -1 stays -1; unsigned values above the signed 64-bit maximum,
    // floats and non-numbers give nullopt.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    }
    if (v.is_number_integer()) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.get<std::int64_t>())));
    }
    return std::nullopt;
}

// Numbers are accepted as flags: 0 is false and any other value, even 0.5, is true; strings and
// null give nullopt.
std::optional<bool> flag(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    return std::nullopt;
}

std::shared_ptr<const TextComponent> component_ptr(const Json& v) {
    return std::make_shared<const TextComponent>(json_component_parse(v));
}

// An integer is taken as packed ARGB, keeping its low 32 bits, so -1 gives 0xFFFFFFFF. An array
// holds R, G, B and optionally A as fractions in 0..1, with alpha defaulting to opaque.
std::optional<std::uint32_t> parse_shadow_color(const Json& v) {
    if (v.is_number_integer()) {
        return static_cast<std::uint32_t>(v.is_number_unsigned() ? v.get<std::uint64_t>()
                                                                 : static_cast<std::uint64_t>(v.get<std::int64_t>()));
    }
    if (!v.is_array() || (v.size() != 3 && v.size() != 4)) return std::nullopt;
    std::uint32_t channels[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_number()) return std::nullopt;
        // Out-of-range channels are clamped, and 0.5 rounds 127.5 up to 128, so [1, 0.5, 0] gives
        // 0xFFFF8000.
        const double x = std::clamp(v[i].get<double>(), 0.0, 1.0);
        channels[i] = static_cast<std::uint32_t>(std::round(x * 255.0));
    }
    return (channels[3] << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2];
}

// The action string picks the kind, and each kind needs its own key; an unknown action or an
// unusable key yields nullopt, so the style gets no click event.
std::optional<ClickEvent> parse_click_event(const Json& v) {
    const std::string* action = string_member(v, "action");
    if (action == nullptr) return std::nullopt;
    using A = ClickEvent::Action;
    struct TextAction {
        std::string_view name;
        A action;
        std::string_view key;
    };
    static constexpr TextAction kTextActions[] = {
        {"open_url", A::OpenUrl, "url"},
        {"open_file", A::OpenFile, "path"},
        {"run_command", A::RunCommand, "command"},
        {"suggest_command", A::SuggestCommand, "command"},
        {"copy_to_clipboard", A::CopyToClipboard, "value"},
    };
    for (const auto& t : kTextActions) {
        if (*action != t.name) continue;
        const std::string* value = string_member(v, t.key);
        if (value == nullptr) return std::nullopt;
        return ClickEvent{t.action, *value, 0, std::nullopt};
    }
    if (*action == "change_page") {
        const Json* page = member(v, "page");
        // The page must be an integer; a float page rejects the whole event.
        auto p = page != nullptr ? low_i32(*page) : std::nullopt;
        if (!p) return std::nullopt;
        return ClickEvent{A::ChangePage, {}, *p, std::nullopt};
    }
    if (*action == "show_dialog") {
        const Json* dialog = member(v, "dialog");
        if (dialog == nullptr) return std::nullopt;
        // The dialog is kept as raw JSON of any shape.
        return ClickEvent{A::ShowDialog, {}, 0, *dialog};
    }
    if (*action == "custom") {
        const std::string* id = string_member(v, "id");
        if (id == nullptr) return std::nullopt;
        const Json* payload = member(v, "payload");
        // The custom id gets a namespace when it has none; the payload may be absent.
        return ClickEvent{A::Custom, normalize_resource_id(*id), 0,
                          payload != nullptr ? std::optional<Json>(*payload) : std::nullopt};
    }
    return std::nullopt;
}

// Gives null for an unknown action or an unusable required key, which leaves the style without a
// hover event.
std::shared_ptr<const HoverEvent> parse_hover_event(const Json& v) {
    const std::string* action = string_member(v, "action");
    if (action == nullptr) return nullptr;
    auto h = std::make_shared<HoverEvent>();
    if (*action == "show_text") {
        const Json* value = member(v, "value");
        if (value == nullptr) return nullptr;
        h->action = HoverEvent::Action::ShowText;
        h->text = component_ptr(*value);
        return h;
    }
    if (*action == "show_item") {
        const std::string* id = string_member(v, "id");
        if (id == nullptr) return nullptr;
        h->action = HoverEvent::Action::ShowItem;
        h->id = normalize_resource_id(*id);
        const Json* count = member(v, "count");
        // Count falls back to 1 when absent or not an integer.
        h->count = count != nullptr ? low_i32(*count).value_or(1) : 1;
        if (const Json* components = member(v, "components")) h->components = *components;
        return h;
    }
    if (*action == "show_entity") {
        const std::string* id = string_member(v, "id");
        const Json* uuid_value = member(v, "uuid");
        if (id == nullptr || uuid_value == nullptr) return nullptr;
        // The uuid may be a string or four integers; anything else rejects the event.
        auto uuid = uuid_from_int_array(*uuid_value);
        if (!uuid) return nullptr;
        h->action = HoverEvent::Action::ShowEntity;
        h->id = normalize_resource_id(*id);
        h->uuid = std::move(*uuid);
        if (const Json* name = member(v, "name")) h->text = component_ptr(*name);
        return h;
    }
    return nullptr;
}

// Each key is read on its own, so one unusable key leaves only its own field unset.
Style parse_style(const Json& obj) {
    Style s;
    if (const std::string* color = string_member(obj, "color")) s.color = parse_color(*color);
    if (const Json* shadow = member(obj, "shadow_color")) s.shadow_color = parse_shadow_color(*shadow);
    const std::pair<std::string_view, std::optional<bool> Style::*> flags[] = {
        {"bold", &Style::bold},
        {"italic", &Style::italic},
        {"underlined", &Style::underlined},
        {"strikethrough", &Style::strikethrough},
        {"obfuscated", &Style::obfuscated},
    };
    for (const auto& [key, field] : flags) {
        // A key holding a non-flag value, e.g. "bold": "yes", sets the field to nullopt, which is
        // the same as unset.
        if (const Json* v = member(obj, key)) s.*field = flag(*v);
    }
    if (const Json* click = member(obj, "click_event")) {
        if (auto event = parse_click_event(*click))
            s.click_event = std::make_shared<const ClickEvent>(std::move(*event));
    }
    if (const Json* hover = member(obj, "hover_event")) s.hover_event = parse_hover_event(*hover);
    if (const std::string* insertion = string_member(obj, "insertion"))
        s.insertion = std::make_shared<const std::string>(*insertion);
    // A font name becomes a namespaced resource font, e.g. "uniform" gives "minecraft:uniform".
    if (const std::string* font = string_member(obj, "font"))
        s.font = std::make_shared<const FontDescription>(ResourceFont{normalize_resource_id(*font)});
    return s;
}

// Each reader gives the content when its keys are usable.
std::optional<ComponentContent> read_text(const Json& obj) {
    const Json* v = member(obj, "text");
    // Booleans and numbers are accepted and shown as text, e.g. "text": 5 gives "5"; null, objects
    // and arrays reject the reader.
    if (v == nullptr || !(v->is_string() || v->is_boolean() || v->is_number())) return std::nullopt;
    return TextContent{json_scalar_text(*v)};
}

std::optional<ComponentContent> read_translatable(const Json& obj) {
    const std::string* key = string_member(obj, "translate");
    if (key == nullptr) return std::nullopt;
    TranslatableContent c;
    c.key = *key;
    if (const std::string* fallback = string_member(obj, "fallback")) c.fallback = *fallback;
    if (const Json* with = member(obj, "with"); with != nullptr && with->is_array()) {
        // Every argument is parsed whatever its shape, since json_component_parse never fails.
        for (const auto& arg : *with) c.args.push_back(json_component_parse(arg));
    }
    return c;
}

std::optional<ComponentContent> read_keybind(const Json& obj) {
    const std::string* key = string_member(obj, "keybind");
    if (key == nullptr) return std::nullopt;
    return KeybindContent{*key};
}

std::optional<ComponentContent> read_score(const Json& obj) {
    const Json* score = member(obj, "score");
    if (score == nullptr || !score->is_object()) return std::nullopt;
    const std::string* name = string_member(*score, "name");
    const std::string* objective = string_member(*score, "objective");
    if (name == nullptr || objective == nullptr) return std::nullopt;
    return ScoreContent{*name, *objective};
}

// The separator may be any component shape; null when the key is absent.
std::shared_ptr<const TextComponent> separator(const Json& obj) {
    const Json* sep = member(obj, "separator");
    return sep != nullptr ? component_ptr(*sep) : nullptr;
}

std::optional<ComponentContent> read_selector(const Json& obj) {
    const std::string* pattern = string_member(obj, "selector");
    if (pattern == nullptr) return std::nullopt;
    return SelectorContent{*pattern, separator(obj)};
}

std::optional<ComponentContent> read_nbt(const Json& obj) {
    const std::string* path = string_member(obj, "nbt");
    if (path == nullptr) return std::nullopt;
    NbtContent c;
    c.path = *path;
    // The source is taken from the first present key in the order block, entity, storage; only
    // storage ids are namespaced.
    if (const std::string* block = string_member(obj, "block")) {
        c.source = NbtSource{NbtSource::Kind::Block, *block};
    } else if (const std::string* entity = string_member(obj, "entity")) {
        c.source = NbtSource{NbtSource::Kind::Entity, *entity};
    } else if (const std::string* storage = string_member(obj, "storage")) {
        c.source = NbtSource{NbtSource::Kind::Storage, normalize_resource_id(*storage)};
    }
    // Absent keys and non-flag values both count as false.
    auto truthy = [&](std::string_view key) {
        const Json* v = member(obj, key);
        return v != nullptr && flag(*v).value_or(false);
    };
    c.interpret = truthy("interpret");
    c.plain = truthy("plain");
    c.separator = separator(obj);
    return c;
}

std::optional<ComponentContent> read_object(const Json& obj) {
    enum class Kind { Atlas, Player };
    Kind kind;
    // An explicit "object" string decides the kind, and an unknown value rejects the piece;
    // without it the kind is inferred from a "sprite" key, then a "player" key.
    if (const std::string* object = string_member(obj, "object")) {
        if (*object == "atlas") {
            kind = Kind::Atlas;
        } else if (*object == "player") {
            kind = Kind::Player;
        } else {
            return std::nullopt;
        }
    } else if (member(obj, "sprite") != nullptr) {
        kind = Kind::Atlas;
    } else if (member(obj, "player") != nullptr) {
        kind = Kind::Player;
    } else {
        return std::nullopt;
    }

    ObjectContent c;
    if (kind == Kind::Atlas) {
        const std::string* sprite = string_member(obj, "sprite");
        if (sprite == nullptr) return std::nullopt;
        const std::string* atlas = string_member(obj, "atlas");
        // The atlas defaults to minecraft:blocks; both ids are namespaced.
        c.contents = AtlasSprite{normalize_resource_id(atlas != nullptr ? *atlas : "minecraft:blocks"),
                                 normalize_resource_id(*sprite)};
    } else {
        const Json* player = member(obj, "player");
        if (player == nullptr) return std::nullopt;
        PlayerHead head;
        // The player may be a bare name or an object with name and id; any other shape leaves the
        // head with neither.
        if (player->is_string()) {
            head.name = player->get<std::string>();
        } else if (player->is_object()) {
            if (const std::string* name = string_member(*player, "name")) head.name = *name;
            if (const Json* id = member(*player, "id")) head.id = uuid_from_int_array(*id);
        }
        const Json* hat = member(obj, "hat");
        // The hat shows unless a usable flag says otherwise.
        head.hat = hat == nullptr ? true : flag(*hat).value_or(true);
        c.contents = std::move(head);
    }
    if (const Json* fallback = member(obj, "fallback")) c.fallback = component_ptr(*fallback);
    return c;
}

using Reader = std::optional<ComponentContent> (*)(const Json&);
struct KindReader {
    std::string_view name;
    Reader read;
};
// For objects without "type" these are tried in this order and the first usable one wins, so an
// object with both "text" and "translate" becomes text.
constexpr KindReader kKinds[] = {
    {"text", read_text},     {"translatable", read_translatable}, {"keybind", read_keybind},
    {"score", read_score},   {"selector", read_selector},         {"nbt", read_nbt},
    {"object", read_object},
};

}  // namespace

// Whole floats below 1e15 in magnitude print as integers, so 3.0 gives "3" while 2.5 keeps its
// JSON form; null, arrays and objects give an empty string.
std::string json_scalar_text(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
            return std::to_string(static_cast<std::int64_t>(d));
        }
        return value.dump();
    }
    return {};
}

std::string normalize_resource_id(std::string_view text) {
    // Any colon counts as a namespace, so "stone" gives "minecraft:stone" while ":x" stays as it
    // is.
    if (text.find(':') == std::string_view::npos) return fmt::format("minecraft:{}", text);
    return std::string(text);
}

std::optional<std::string> uuid_from_int_array(const Json& value) {
    // A string is passed through as given, unchecked.
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    std::uint32_t w[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = low_i32(value[i]);
        if (!v) return std::nullopt;
        w[i] = static_cast<std::uint32_t>(*v);
    }
    // Four integers give their low 32 bits as hex in 8-4-4-4-12 groups, e.g. [0, 1, 2, 3] gives
    // "00000000-0000-0001-0000-000200000003".
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:04x}{:08x}", w[0], w[1] >> 16, w[1] & 0xFFFF, w[2] >> 16,
                       w[2] & 0xFFFF, w[3]);
}

std::optional<std::uint32_t> parse_color(std::string_view text) {
    // Names and hex digits are matched case-insensitively through this lowered copy.
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::pair<std::string_view, std::uint32_t> kNames[] = {
        {"black", 0x000000},     {"dark_blue", 0x0000AA},    {"dark_green", 0x00AA00}, {"dark_aqua", 0x00AAAA},
        {"dark_red", 0xAA0000},  {"dark_purple", 0xAA00AA},  {"gold", 0xFFAA00},       {"gray", 0xAAAAAA},
        {"dark_gray", 0x555555}, {"blue", 0x5555FF},         {"green", 0x55FF55},      {"aqua", 0x55FFFF},
        {"red", 0xFF5555},       {"light_purple", 0xFF55FF}, {"yellow", 0xFFFF55},     {"white", 0xFFFFFF},
    };
    for (const auto& [name, rgb] : kNames) {
        if (lower == name) return rgb;
    }
    std::string_view hex = lower;
    if (hex.starts_with('#')) hex.remove_prefix(1);
    // After an optional '#', only 3 or 6 characters are considered.
    if (hex.size() != 6 && hex.size() != 3) return std::nullopt;
    std::string_view digits = hex;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
    // Any character that is not a hex digit rejects the color.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    if (hex.size() == 6) return n;
    // Each digit of the short form is doubled, so "#F80" gives 0xFF8800.
    const std::uint32_t r = (n >> 8) & 0xF, g = (n >> 4) & 0xF, b = n & 0xF;
    return (r * 0x11) << 16 | (g * 0x11) << 8 | (b * 0x11);
}

// With a "type" key, a leading "minecraft:" is dropped and only that kind's reader is asked; if it
// fails or the type is unknown the content is empty text. Without "type", the readers are tried in
// table order.
ComponentContent component_content_parse(const Json& object) {
    if (const std::string* type = string_member(object, "type")) {
        std::string_view name = *type;
        if (name.size() > 9 && name.starts_with("minecraft:")) name.remove_prefix(10);
        for (const auto& k : kKinds) {
            if (k.name == name) return k.read(object).value_or(TextContent{});
        }
        return TextContent{};
    }
    for (const auto& k : kKinds) {
        if (auto c = k.read(object)) return std::move(*c);
    }
    return TextContent{};
}

// Always gives a component. A string becomes plain text; in an array the first element is the root
// and the rest become its children, so they inherit its style, e.g. ["a", {"text": "b", "bold":
// true}] gives "a" with a bold child "b". An empty array gives a default component, and other
// scalars become text, with null giving empty text.
TextComponent json_component_parse(const Json& value) {
    if (value.is_string()) return TextComponent{TextContent{value.get<std::string>()}, {}, {}};
    if (value.is_array()) {
        if (value.empty()) return TextComponent{};
        TextComponent first = json_component_parse(value[0]);
        for (std::size_t i = 1; i < value.size(); ++i) first.extra.push_back(json_component_parse(value[i]));
        return first;
    }
    if (value.is_object()) {
        TextComponent c;
        // Children are parsed before the piece's own content and style, and a non-array "extra" is
        // ignored.
        if (const Json* extra = member(value, "extra"); extra != nullptr && extra->is_array()) {
            for (const auto& child : *extra) c.extra.push_back(json_component_parse(child));
        }
        c.content = component_content_parse(value);
        c.style = parse_style(value);
        return c;
    }
    return TextComponent{TextContent{json_scalar_text(value)}, {}, {}};
}

}  // namespace mv::protocol
