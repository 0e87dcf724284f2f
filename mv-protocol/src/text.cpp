/*
 * Renders text components either as styled spans or as plain text. Render walks the tree
 * depth-first, merging each piece's style over its parent's, asking the caller's TextResolver for
 * translations and keybinds, and filling translation templates with their argument components.
 * Every step draws on one budget per call; once it is spent no more output is added, so a huge or
 * deeply nested component yields truncated output instead of unbounded work. Plain text reuses the
 * span walk for each piece's own content but descends into children itself and writes object
 * pieces as bracketed descriptions.
 */
#include "mv/protocol/text.hpp"

#include <charconv>

namespace mv::protocol {

namespace {

// Object pieces emit this one character, and what they show travels in the span's font.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC

// What one rendering may spend (kRenderBudget), in units of about a byte of memory touched. Styles cost
// their own size only because their large fields are shared.
constexpr std::size_t kVisitCost = sizeof(Style);
// Each emitted span costs this fixed amount plus its text length.
constexpr std::size_t kSpanCost = sizeof(TextSpan);

bool is_unset(const Style& s) {
    return !s.color && !s.shadow_color && !s.bold && !s.italic && !s.underlined && !s.strikethrough && !s.obfuscated &&
           !s.click_event && !s.hover_event && !s.insertion && !s.font;
}

// A fresh Render, and so a full budget, is made for each public call; resolver is held by
// reference and must outlive it.
struct Render {
    const TextResolver& resolver;
    std::size_t budget = kRenderBudget;

    // A shortfall zeroes the budget, so spent() is true from then on and every later spend fails;
    // e.g. with 10 left, spend(16) returns false and leaves 0.
    bool spend(std::size_t n) {
        if (budget < n) {
            budget = 0;
            return false;
        }
        budget -= n;
        return true;
    }
    bool spent() const { return budget == 0; }

    std::optional<std::string> translate(std::string_view key) const {
        // A resolver without a translate function behaves as if no key had a translation.
        return resolver.translate ? resolver.translate(key) : std::nullopt;
    }
    std::optional<std::string> keybind(std::string_view key) const {
        return resolver.keybind ? resolver.keybind(key) : std::nullopt;
    }

    void emit(std::vector<TextSpan>& spans, std::string text, const Style& style) {
        // Empty text is neither emitted nor charged.
        if (text.empty() || !spend(kSpanCost + text.size())) return;
        spans.push_back({std::move(text), style});
    }

    void format_template(std::string_view t, const TranslatableContent& c, const Style& style,
                         std::vector<TextSpan>& spans) {
        // The scan is paid for whole: a template of references that write nothing costs its length
        // every time it is reached.
        if (!spend(t.size())) return;
        // Literal text collected between placeholders is flushed before each argument is rendered,
        // so spans keep the template's order.
        std::string collected;
        auto flush = [&] {
            emit(spans, std::move(collected), style);
            collected.clear();
        };
        auto argument = [&](std::size_t index) {
            // Out-of-range indexes render nothing; arguments are drawn with their children and
            // inherit the template's style as parent.
            if (index < c.args.size()) visit(c.args[index], style, spans, true);
        };
        // Plain %s and %d take arguments in sequence from this counter, independent of positional
        // placeholders.
        std::size_t counter = 0;
        std::size_t i = 0;
        while (i < t.size() && !spent()) {
            if (t[i] != '%') {
                collected += t[i++];
                continue;
            }
            // A lone % at the end is kept as literal text.
            if (i + 1 == t.size()) {
                collected += '%';
                ++i;
                continue;
            }
            const char next = t[i + 1];
            if (next == '%') {
                collected += '%';
                i += 2;
            } else if (next == 's' || next == 'd') {
                flush();
                argument(counter++);
                i += 2;
            } else if (next >= '0' && next <= '9') {
                std::size_t j = i + 1;
                while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
                if (j == t.size() || t[j] != '$') {
                    collected.append(t.substr(i, j - i));
                    i = j;
                    continue;
                }
                std::string_view digits = t.substr(i + 1, j - i - 1);
                ++j;
                // The s or d after $ is optional: "%2$" alone still selects argument 2.
                if (j < t.size() && (t[j] == 's' || t[j] == 'd')) ++j;
                flush();
                std::size_t number = 0;
                auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
                // "%0$s" and digit runs too long for size_t render nothing.
                if (ec == std::errc() && ptr == digits.data() + digits.size() && number >= 1) argument(number - 1);
                i = j;
            } else {
                // Any other character after % keeps the %, and that character is then read as
                // ordinary text.
                collected += '%';
                ++i;
            }
        }
        flush();
    }

    // `with_children` is false for the plain-text walk, which takes the children itself.
    void visit(const TextComponent& component, const Style& parent, std::vector<TextSpan>& spans, bool with_children) {
        if (!spend(kVisitCost)) return;
        // Most pieces set no style of their own and draw with their parent's as it is.
        Style merged;
        // The merged copy is built only when the piece sets a style; otherwise style refers
        // straight to parent.
        if (!is_unset(component.style)) merged = merge_style(component.style, parent);
        const Style& style = is_unset(component.style) ? parent : merged;
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, TextContent>) {
                    emit(spans, c.text, style);
                } else if constexpr (std::is_same_v<C, TranslatableContent>) {
                    auto tmpl = translate(c.key);
                    // The component's own fallback is used only when the resolver has no
                    // translation.
                    if (!tmpl) tmpl = c.fallback;
                    if (tmpl) {
                        format_template(*tmpl, c, style, spans);
                    } else {
                        // Without any template the key is shown followed by each argument's plain
                        // text, e.g. key "a.b" with arguments "x" and "y" gives "a.b x y".
                        std::string text = c.key;
                        for (const auto& arg : c.args) {
                            if (spent()) break;
                            text += ' ';
                            plain(arg, text);
                        }
                        emit(spans, std::move(text), style);
                    }
                } else if constexpr (std::is_same_v<C, KeybindContent>) {
                    // Lookup order: keybind name, then translation of the key, then the raw key
                    // itself.
                    auto text = keybind(c.key);
                    if (!text) text = translate(c.key);
                    emit(spans, text ? std::move(*text) : c.key, style);
                } else if constexpr (std::is_same_v<C, SelectorContent>) {
                    emit(spans, c.pattern, style);
                } else if constexpr (std::is_same_v<C, ObjectContent>) {
                    Style object_style = style;
                    // The object's contents become the span's font, so the drawing side can render
                    // the sprite or head in place of the placeholder character.
                    std::visit([&](const auto& o) { object_style.font = std::make_shared<const FontDescription>(o); },
                               c.contents);
                    emit(spans, std::string(kObjectReplacement), object_style);
                }
                // Scores and NBT values need a game world: they render as nothing.
            },
            component.content);
        if (with_children) {
            for (const auto& child : component.extra) {
                if (spent()) break;
                visit(child, style, spans, true);
            }
        }
    }

    void plain(const TextComponent& component, std::string& out) {
        if (spent()) return;
        // In plain text an object shows its fallback component when it has one, else a description
        // such as "[stone]".
        if (const auto* object = std::get_if<ObjectContent>(&component.content)) {
            if (!spend(kVisitCost)) return;
            if (object->fallback) {
                plain(*object->fallback, out);
            } else {
                std::string text = object_component_text(object->contents);
                if (spend(text.size())) out += text;
            }
        } else {
            std::vector<TextSpan> spans;
            // Children are not taken here, so this renders only the piece's own content, with
            // translation arguments; the parent style is empty because plain text drops styles.
            visit(component, Style{}, spans, false);
            for (auto& s : spans) out += s.text;
        }
        for (const auto& child : component.extra) {
            if (spent()) break;
            plain(child, out);
        }
    }
};

std::string strip_minecraft(std::string_view id) {
    constexpr std::string_view kPrefix = "minecraft:";
    // Only the "minecraft:" namespace is dropped, e.g. "minecraft:stone" gives "stone"; other
    // namespaces stay.
    if (id.size() > 9 && id.starts_with(kPrefix)) id.remove_prefix(kPrefix.size());
    return std::string(id);
}

}  // namespace

// A field counts as set when its optional is engaged or its pointer is non-null, so a child's
// explicit bold=false overrides a parent's true.
Style merge_style(const Style& child, const Style& parent) {
    Style s;
    s.color = child.color ? child.color : parent.color;
    s.shadow_color = child.shadow_color ? child.shadow_color : parent.shadow_color;
    s.bold = child.bold ? child.bold : parent.bold;
    s.italic = child.italic ? child.italic : parent.italic;
    s.underlined = child.underlined ? child.underlined : parent.underlined;
    s.strikethrough = child.strikethrough ? child.strikethrough : parent.strikethrough;
    s.obfuscated = child.obfuscated ? child.obfuscated : parent.obfuscated;
    s.click_event = child.click_event ? child.click_event : parent.click_event;
    s.hover_event = child.hover_event ? child.hover_event : parent.hover_event;
    s.insertion = child.insertion ? child.insertion : parent.insertion;
    s.font = child.font ? child.font : parent.font;
    return s;
}

void visit_spans(const TextComponent& component, const TextResolver& resolver, const Style& parent,
                 std::vector<TextSpan>& spans) {
    Render r{resolver};
    r.visit(component, parent, spans, true);
}

void component_to_plain_text(const TextComponent& component, const TextResolver& resolver, std::string& out) {
    Render r{resolver};
    r.plain(component, out);
}

std::string component_to_plain_text(const TextComponent& component, const TextResolver& resolver) {
    std::string out;
    component_to_plain_text(component, resolver, out);
    return out;
}

// Block-atlas sprites omit the atlas: sprite "minecraft:block/stone" gives "[block/stone]" there
// and "[block/stone@items]" in "minecraft:items".
std::string object_component_text(const ObjectContents& contents) {
    if (const auto* sprite = std::get_if<AtlasSprite>(&contents)) {
        if (sprite->atlas == "minecraft:blocks") return fmt::format("[{}]", strip_minecraft(sprite->sprite));
        return fmt::format("[{}@{}]", strip_minecraft(sprite->sprite), strip_minecraft(sprite->atlas));
    }
    // Any contents that are not a sprite are read as a player head.
    const auto& head = std::get<PlayerHead>(contents);
    if (head.name) return fmt::format("[{} head]", *head.name);
    return "[unknown player head]";
}

}  // namespace mv::protocol
