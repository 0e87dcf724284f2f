#pragma once
// Text components: the formatted text that servers send (the message of the day), their styles, the
// flattening into styled runs, the plain-text rendering, and the lenient JSON reader that builds them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mv/common/json.hpp"

namespace mv::protocol {

struct TextComponent;
struct HoverEvent;

struct ResourceFont {
    std::string id;
    bool operator==(const ResourceFont&) const = default;
};
struct AtlasSprite {
    std::string atlas;
    std::string sprite;
    bool operator==(const AtlasSprite&) const = default;
};
struct PlayerHead {
    std::optional<std::string> name;
    std::optional<std::string> id;
    bool hat = true;
    bool operator==(const PlayerHead&) const = default;
};

using FontDescription = std::variant<ResourceFont, AtlasSprite, PlayerHead>;
using ObjectContents = std::variant<AtlasSprite, PlayerHead>;

struct ClickEvent {
    enum class Action {
        OpenUrl,
        OpenFile,
        RunCommand,
        SuggestCommand,
        ChangePage,
        CopyToClipboard,
        ShowDialog,
        Custom
    };
    Action action = Action::OpenUrl;
    std::string value;         // url, path, command, clipboard text; the id of a custom event
    std::int32_t page = 0;     // change_page
    std::optional<Json> data;  // the dialog, or a custom event's payload
};

// Every field may be unset (null or no value): the parent's then applies. The fields of any size are
// shared, never copied: a style is inherited by every piece below it and kept by every span drawn with it,
// so copying a server's long click event or insertion into each would multiply it.
struct Style {
    std::optional<std::uint32_t> color;         // 0xRRGGBB
    std::optional<std::uint32_t> shadow_color;  // 0xAARRGGBB
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underlined;
    std::optional<bool> strikethrough;
    std::optional<bool> obfuscated;
    std::shared_ptr<const ClickEvent> click_event;
    std::shared_ptr<const HoverEvent> hover_event;
    std::shared_ptr<const std::string> insertion;
    std::shared_ptr<const FontDescription> font;
};

struct TextContent {
    std::string text;
};
struct TranslatableContent {
    std::string key;
    std::optional<std::string> fallback;
    std::vector<TextComponent> args;
};
struct KeybindContent {
    std::string key;
};
struct ScoreContent {
    std::string name;
    std::string objective;
};
struct SelectorContent {
    std::string pattern;
    std::shared_ptr<const TextComponent> separator;
};
struct NbtSource {
    enum class Kind { Block, Entity, Storage };
    Kind kind = Kind::Block;
    std::string value;
};
struct NbtContent {
    std::string path;
    std::optional<NbtSource> source;
    bool interpret = false;
    bool plain = false;
    std::shared_ptr<const TextComponent> separator;
};
struct ObjectContent {
    ObjectContents contents;
    std::shared_ptr<const TextComponent> fallback;
};

using ComponentContent = std::variant<TextContent, TranslatableContent, KeybindContent, ScoreContent, SelectorContent,
                                      NbtContent, ObjectContent>;

struct TextComponent {
    ComponentContent content;
    Style style;
    std::vector<TextComponent> extra;
};

struct HoverEvent {
    enum class Action { ShowText, ShowItem, ShowEntity };
    Action action = Action::ShowText;
    std::shared_ptr<const TextComponent> text;  // show_text's value, show_entity's name
    std::string id;                             // item or entity id
    std::int32_t count = 1;                     // show_item
    std::optional<Json> components;             // show_item
    std::string uuid;                           // show_entity
};

struct TextSpan {
    std::string text;
    Style style;
};

// Lookups supplied by the caller; an empty function finds nothing.
struct TextResolver {
    std::function<std::optional<std::string>(std::string_view)> translate;
    std::function<std::optional<std::string>(std::string_view)> keybind;
};

// The work of one rendering is bounded, whatever the tree: a template may name one argument many times
// and templates nest, so a small text could otherwise expand without end. Past this many units of work
// (bytes written, template bytes scanned, pieces visited and spans kept, counted at their size) rendering
// adds nothing more; no message within the protocol's size comes near it.
inline constexpr std::size_t kRenderBudget = 4u << 20;

Style merge_style(const Style& child, const Style& parent);
void visit_spans(const TextComponent& component, const TextResolver& resolver, const Style& parent,
                 std::vector<TextSpan>& spans);
void component_to_plain_text(const TextComponent& component, const TextResolver& resolver, std::string& out);
std::string component_to_plain_text(const TextComponent& component, const TextResolver& resolver = {});
std::string object_component_text(const ObjectContents& contents);

// The JSON reader: any value gives a component; unusable keys fall back instead of failing.
TextComponent json_component_parse(const Json& value);
ComponentContent component_content_parse(const Json& object);
std::optional<std::uint32_t> parse_color(std::string_view text);
std::string normalize_resource_id(std::string_view text);
std::optional<std::string> uuid_from_int_array(const Json& value);
std::string json_scalar_text(const Json& value);

}  // namespace mv::protocol
