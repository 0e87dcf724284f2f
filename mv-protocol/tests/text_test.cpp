/*
 * Tests the text-component layer: JSON is parsed into a TextComponent, which is then flattened to
 * plain text or walked as styled spans, with an optional TextResolver supplying translations and
 * key names. Plain rendering goes depth first through content and then extra, and fills translate
 * templates from their fallback and with arguments. Objects render as bracketed placeholders, or
 * as U+FFFC inside a template. The hostile-input test reads the process's peak memory from /proc
 * and counts resolver lookups, so it shows that rendering work is capped. Color, style-key,
 * kind-selection and UUID helpers are checked one by one.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "mv/protocol/session.hpp"
#include "mv/protocol/text.hpp"

namespace mv::protocol {
namespace {

// Both helpers go through Json::parse first, so every case below must be valid JSON text.
TextComponent parse(std::string_view json) { return json_component_parse(Json::parse(json)); }
std::string plain(std::string_view json) { return component_to_plain_text(parse(json)); }

TEST(PlainText, RendersContentDepthFirstWithFallbacks) {
    // Without a fallback, a translation prints its key and then its arguments, space-separated. In
    // a fallback, %s takes the next argument in order and %n$s takes argument n. %% is a literal
    // percent, %d acts like %s, and a bare %1$ at the end still substitutes. A lone or unknown %
    // sequence is copied as written. A missing argument, index 0 or a huge index prints nothing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"text":"A","extra":[{"text":"B","extra":["C"]},"D"]})", "ABCD"},
        {R"(["A",{"text":"B","extra":["C"]},"D"])", "ABCD"},
        {R"({"translate":"x.y","with":["a","b"]})", "x.y a b"},
        {R"({"translate":"x.y","with":["a","b"],"fallback":"%2$s-%s%%"})", "b-a%"},
        {R"({"translate":"x.y","with":["A"],"fallback":"%s %s"})", "A "},
        {R"({"translate":"x.y","with":["A"],"fallback":"100%"})", "100%"},
        {R"({"translate":"x.y","with":["A"],"fallback":"%x"})", "%x"},
        {R"({"translate":"x.y","with":["A"],"fallback":"<%d>"})", "<A>"},
        {R"({"translate":"x.y","with":["A"],"fallback":"go %1$"})", "go A"},
        {R"({"translate":"x.y","with":["A"],"fallback":"%12"})", "%12"},
        {R"({"translate":"x.y","with":["A"],"fallback":"%1x"})", "%1x"},
        {R"({"translate":"x.y","with":["A"],"fallback":"[%0$s][%9$s][%99999999999999999999$s]"})", "[][][]"},
        {R"({"translate":"x.y","with":["A","B"],"fallback":"%2$s%s%s"})", "BAB"},
        {R"({"keybind":"key.jump"})", "key.jump"},
        {R"({"score":{"name":"p","objective":"o"}})", ""},
        {R"({"nbt":"a.b","block":"1 2 3"})", ""},
        {R"({"selector":"@p","separator":", "})", "@p"},
        {R"({"object":"atlas","sprite":"item/apple"})", "[item/apple]"},
        {R"({"object":"atlas","atlas":"minecraft:gui","sprite":"minecraft:item/apple"})", "[item/apple@gui]"},
        {R"({"player":"Steve"})", "[Steve head]"},
        {R"({"player":{"id":[1,2,3,4]}})", "[unknown player head]"},
        {R"({"player":"Steve","fallback":"fb"})", "fb"},
        {R"({"translate":"t","with":[{"player":"Steve"}],"fallback":"<%s>"})", "<\xEF\xBF\xBC>"},
        {R"({"translate":"t","with":[{"player":"Steve"}]})", "t [Steve head]"},
        {R"("\u00a7aGreen \u00a7lbold")",
         "\xC2\xA7"
         "aGreen \xC2\xA7"
         "lbold"},
    };
    // Other cases in the table: "%2$s%s%s" gives "BAB" because a positional reference does not
    // move the sequential counter. Score and nbt print nothing, and a selector prints its pattern.
    // A sprite prints as [path], with the default namespace dropped and a non-default atlas
    // appended after @. An object's own fallback wins over its placeholder. Section-sign codes
    // stay in the text verbatim.
    for (const auto& [json, expected] : cases) EXPECT_EQ(plain(json), expected) << json;
}

TEST(PlainText, ResolverTranslationsAndKeybindsComeFirst) {
    TextResolver r;
    r.translate = [](std::string_view key) -> std::optional<std::string> {
        if (key == "greet") return "Hi %s!";
        if (key == "key.sneak") return "Sneak";
        return std::nullopt;
    };
    // The keybind resolver is asked first. When it misses, the translate resolver is tried on the
    // same key, which is how key.sneak becomes "Sneak".
    r.keybind = [](std::string_view key) -> std::optional<std::string> {
        if (key == "key.jump") return "Space";
        return std::nullopt;
    };
    // A resolved translation replaces the fallback and is filled with the arguments like any
    // template.
    EXPECT_EQ(component_to_plain_text(parse(R"({"translate":"greet","with":["Bob"],"fallback":"no"})"), r), "Hi Bob!");
    EXPECT_EQ(component_to_plain_text(parse(R"({"keybind":"key.jump"})"), r), "Space");
    EXPECT_EQ(component_to_plain_text(parse(R"({"keybind":"key.sneak"})"), r), "Sneak");
}

TEST(PlainText, SelfRepeatingTemplatesStopAtTheRenderBudget) {
    // Each level names its argument twice: rendered in full this would double 40 times.
    Json c = "x";
    // Each pass wraps the previous component as the only argument of a template that names it
    // twice. In full this would be 2^40 copies of "x".
    for (int i = 0; i < 40; ++i) c = Json{{"translate", "t"}, {"fallback", "%1$s%1$s"}, {"with", Json::array({c})}};
    const std::string text = component_to_plain_text(json_component_parse(c));
    // The output is cut somewhere between 1000 bytes and 2 MiB instead of growing without end.
    EXPECT_GT(text.size(), 1000u);
    EXPECT_LE(text.size(), 2u << 20);
}

// The most memory the process has held since the last reset_peak_memory(), in KiB.
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
// Writing 5 to clear_refs resets the kernel's peak resident size, so the next VmHWM reading only
// covers work done after this call.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Translations inside each other that name their one argument four times: 4^levels pieces to draw from a
// text of a few hundred bytes. `style` goes on the outermost, so every repeated piece inherits it.
std::string repeating(std::string inner, int levels, std::string_view style = {}) {
    // With two levels the inner component is wrapped twice, so the outer template expands to 4 × 4
    // = 16 copies. The style is added only when i + 1 equals levels, that is, to the outermost
    // wrapper.
    for (int i = 0; i < levels; ++i)
        inner = fmt::format(R"({{"translate":"t","fallback":"%1$s%1$s%1$s%1$s","with":[{}]{}}})", inner,
                            i + 1 == levels ? style : std::string_view());
    return inner;
}

// Status answers within the protocol's size that used to take seconds to minutes and up to gigabytes: every
// piece and span copied its inherited click event, insertion or font, and a template that writes nothing
// was scanned again at each of its million visits without being paid for. The work shows in the memory
// taken and in how often a translation is looked up.
TEST(PlainText, HostileAnswersRenderWithBoundedWork) {
    // A 2000-byte value makes any per-piece copy of an inherited style field costly enough to show
    // in memory.
    const std::string big(2000, 'x');
    std::string writes_nothing;
    // Index 0 never prints, so this 27000-byte template writes nothing but still has to be scanned
    // on every visit.
    for (int i = 0; i < 9000; ++i) writes_nothing += "%0$";
    const struct {
        std::string description;
        std::size_t max_lookups;
    } cases[] = {
        {repeating(R"({"text":"ab"})", 12), 1'000'000},
        {repeating(R"({"text":"ab"})", 10,
                   fmt::format(R"(,"click_event":{{"action":"show_dialog","dialog":["{}"]}})", big)),
         1'000'000},
        {repeating(R"({"text":"ab"})", 10, fmt::format(R"(,"insertion":"{}")", big)), 1'000'000},
        {repeating(R"({"text":"ab"})", 10, fmt::format(R"(,"font":"{}")", big)), 1'000'000},
        {repeating(fmt::format(R"({{"translate":"e","fallback":"{}"}})", writes_nothing), 10), 10'000},
    };
    for (const auto& c : cases) {
        // Every input stays under 32767 bytes, so any cost comes from expansion and not from the
        // input's size.
        ASSERT_LT(c.description.size(), 32767u);
        auto status = parse_status_json(fmt::format(R"({{"description":{}}})", c.description), {});
        ASSERT_TRUE(status) << status.error().display();
        std::size_t lookups = 0;
        TextResolver counting;
        // The resolver always misses, so every template falls back while each lookup is counted.
        counting.translate = [&](std::string_view) -> std::optional<std::string> {
            ++lookups;
            return std::nullopt;
        };
        // The baseline is taken right after the reset, so the difference measures only the
        // plain-text rendering and the span visit below.
        reset_peak_memory();
        const long before = peak_memory_kib();
        const std::string text = component_to_plain_text(status->description, counting);
        std::vector<TextSpan> spans;
        visit_spans(status->description, counting, Style{}, spans);
        // 64 × 1024 KiB allows 64 MiB of growth; the 16 MiB cap on the text is checked separately.
        EXPECT_LT(peak_memory_kib() - before, 64 * 1024) << c.description.substr(0, 200);
        EXPECT_LT(lookups, c.max_lookups) << c.description.substr(0, 200);
        EXPECT_LE(text.size(), 16u << 20);
        // Whatever is drawn is drawn from the start: the text is cut, not garbled.
        if (!text.empty()) {
            // The innermost "ab" pieces come first, so a cut output still begins with "abab".
            EXPECT_EQ(text.substr(0, 4), "abab");
        }
    }
}

TEST(Spans, InheritStylesAndGiveObjectsTheirFont) {
    // The object in extra inherits color and bold from the root. The middle span overrides bold,
    // and italic is given as a number.
    auto c = parse(R"({"text":"a","color":"red","bold":true,
                       "extra":[{"text":"b","bold":false,"italic":1},{"player":"Steve"}]})");
    std::vector<TextSpan> spans;
    visit_spans(c, {}, Style{}, spans);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[1].text, "b");
    // The named color red maps to 0xFF5555, and italic 1 counts as true.
    EXPECT_EQ(spans[1].style.color, 0xFF5555u);
    EXPECT_EQ(spans[1].style.bold, false);
    EXPECT_EQ(spans[1].style.italic, true);
    // An object span carries U+FFFC as its text. The object itself travels in the style's font as
    // a PlayerHead, next to the inherited bold.
    EXPECT_EQ(spans[2].text, "\xEF\xBF\xBC");
    EXPECT_EQ(spans[2].style.bold, true);
    ASSERT_NE(spans[2].style.font, nullptr);
    EXPECT_EQ(std::get<PlayerHead>(*spans[2].style.font).name, "Steve");
}

TEST(ComponentJson, ScalarsAndKinds) {
    // Whole-valued numbers print without a fraction, booleans print as words, and null and an
    // empty array print nothing.
    EXPECT_EQ(plain("5.0"), "5");
    EXPECT_EQ(plain("-3.0"), "-3");
    EXPECT_EQ(plain("true"), "true");
    EXPECT_EQ(plain("null"), "");
    EXPECT_EQ(plain("2.5"), "2.5");
    EXPECT_EQ(plain("[]"), "");

    // The index is the position in the content variant. The cases show 0 for text, 1 for
    // translate, 2 for keybind and 4 for selector.
    auto kind = [](std::string_view json) { return parse(json).content.index(); };
    EXPECT_EQ(kind(R"({"type":"text"})"), 0u);
    EXPECT_EQ(std::get<TextContent>(parse(R"({"type":"text"})").content).text, "");
    EXPECT_EQ(kind(R"({"type":"minecraft:keybind","keybind":"key.jump"})"), 2u);
    // Without "type", text wins over translate. An explicit type picks the kind, and an unknown
    // type falls back to text.
    EXPECT_EQ(kind(R"({"text":"a","translate":"b"})"), 0u);
    EXPECT_EQ(kind(R"({"type":"translatable","text":"a","translate":"b"})"), 1u);
    EXPECT_EQ(kind(R"({"type":"bogus","text":"a"})"), 0u);
    // A score missing its objective is skipped, and the next key present decides the kind.
    EXPECT_EQ(kind(R"({"score":{"name":"n"},"selector":"@a"})"), 4u) << "an unusable score falls through";
    EXPECT_EQ(kind(R"({"text":[1]})"), 0u);

    auto atlas = std::get<ObjectContent>(parse(R"({"object":"atlas","sprite":"item/apple"})").content);
    // A sprite with no atlas gets the default blocks atlas, and the sprite path gets the default
    // namespace.
    EXPECT_EQ(std::get<AtlasSprite>(atlas.contents), (AtlasSprite{"minecraft:blocks", "minecraft:item/apple"}));
    auto head = std::get<ObjectContent>(parse(R"({"player":"Steve"})").content);
    // A head named by a bare string shows its hat by default. An int-array id becomes a UUID
    // string, and "hat":0 turns the hat off.
    EXPECT_EQ(std::get<PlayerHead>(head.contents), (PlayerHead{"Steve", std::nullopt, true}));
    auto bare =
        std::get<ObjectContent>(parse(R"({"object":"player","player":{"name":"A","id":[0,1,2,3]},"hat":0})").content);
    EXPECT_EQ(std::get<PlayerHead>(bare.contents), (PlayerHead{"A", "00000000-0000-0001-0000-000200000003", false}));
    // An unknown object type gives text content, not an object.
    EXPECT_EQ(kind(R"({"object":"thing","sprite":"x"})"), 0u);

    // The storage name gains the default namespace, and interpret 2 counts as true.
    auto nbt = std::get<NbtContent>(parse(R"({"nbt":"p","storage":"box","interpret":2})").content);
    ASSERT_TRUE(nbt.source.has_value());
    EXPECT_EQ(nbt.source->kind, NbtSource::Kind::Storage);
    EXPECT_EQ(nbt.source->value, "minecraft:box");
    EXPECT_TRUE(nbt.interpret);
    EXPECT_FALSE(nbt.plain);
}

TEST(ComponentJson, Colors) {
    const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
        {"GOLD", 0xFFAA00},    {"dark_purple", 0xAA00AA}, {"#abc", 0xAABBCC},       {"#A0B1C2", 0xA0B1C2},
        {"abc", 0xAABBCC},     {"#12345", std::nullopt},  {"#ggg", std::nullopt},   {"", std::nullopt},
        {"#+12345", 0x012345}, {"#+", std::nullopt},      {"purple", std::nullopt},
    };
    for (const auto& [text, rgb] : cases) EXPECT_EQ(parse_color(text), rgb) << text;
}

TEST(ComponentJson, StyleKeys) {
    auto style = [](std::string_view json) { return parse(json).style; };
    // Float components are scaled to 0–255 and packed as ARGB, with alpha defaulting to opaque. So
    // [1,0,0] gives 0xFFFF0000, and 0.5 rounds to 0x80.
    EXPECT_EQ(style(R"({"shadow_color":[1,0,0]})").shadow_color, 0xFFFF0000u);
    EXPECT_EQ(style(R"({"shadow_color":[0.5,0.5,0.5,0]})").shadow_color, 0x00808080u);
    // An integer is used as raw ARGB bits, so -1 gives 0xFFFFFFFF. A fractional number or a
    // two-element array gives no shadow.
    EXPECT_EQ(style(R"({"shadow_color":-1})").shadow_color, 0xFFFFFFFFu);
    EXPECT_FALSE(style(R"({"shadow_color":2.5})").shadow_color.has_value());
    EXPECT_FALSE(style(R"({"shadow_color":[1,0]})").shadow_color.has_value());
    EXPECT_FALSE(style(R"({"bold":"yes"})").bold.has_value());

    // A page must be an integer, so 3.0 is dropped, although 3.0 renders as "3" when it appears as
    // a scalar component.
    EXPECT_EQ(style(R"({"click_event":{"action":"change_page","page":3.0}})").click_event, nullptr);
    auto page = style(R"({"click_event":{"action":"change_page","page":3}})").click_event;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->page, 3);
    auto url = style(R"({"click_event":{"action":"open_url","url":"https://x"}})").click_event;
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->value, "https://x");
    EXPECT_EQ(style(R"({"click_event":{"action":"open_url","url":5}})").click_event, nullptr);
    auto custom = style(R"({"click_event":{"action":"custom","id":"go","payload":{"a":1}}})").click_event;
    ASSERT_NE(custom, nullptr);
    // A custom event's id gains the default namespace.
    EXPECT_EQ(custom->value, "minecraft:go");

    // A show_entity uuid needs exactly four ints; three drop the whole hover event.
    EXPECT_EQ(style(R"({"hover_event":{"action":"show_entity","id":"pig","uuid":[1,2,3]}})").hover_event, nullptr);
    auto entity =
        style(R"({"hover_event":{"action":"show_entity","id":"pig","uuid":[0,1,2,3],"name":"Pinky"}})").hover_event;
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->uuid, "00000000-0000-0001-0000-000200000003");
    EXPECT_EQ(entity->id, "minecraft:pig");
    EXPECT_EQ(component_to_plain_text(*entity->text), "Pinky");
    auto item = style(R"({"hover_event":{"action":"show_item","id":"mod:gem","count":2.5}})").hover_event;
    ASSERT_NE(item, nullptr);
    // A fractional item count falls back to 1, and an id that already has a namespace is kept.
    EXPECT_EQ(item->count, 1);
    EXPECT_EQ(item->id, "mod:gem");
    // A font given as a string becomes a ResourceFont with the default namespace.
    EXPECT_EQ(*style(R"({"font":"alt"})").font, FontDescription(ResourceFont{"minecraft:alt"}));
}

TEST(ComponentJson, Helpers) {
    // The default namespace is added only when the id has no colon.
    EXPECT_EQ(normalize_resource_id("stone"), "minecraft:stone");
    EXPECT_EQ(normalize_resource_id("mod:stone"), "mod:stone");
    // A string passes through unchanged. Four ints are printed as 32-bit hex groups, so -1 becomes
    // ffffffff. A fractional or out-of-range element gives no UUID.
    EXPECT_EQ(uuid_from_int_array(Json("free text")), "free text");
    EXPECT_EQ(uuid_from_int_array(Json::parse("[-1,-1,-1,-1]")), "ffffffff-ffff-ffff-ffff-ffffffffffff");
    EXPECT_FALSE(uuid_from_int_array(Json::parse("[1,2,3,4.5]")).has_value());
    EXPECT_FALSE(uuid_from_int_array(Json::parse("[1,2,3,18446744073709551615]")).has_value());
}

}  // namespace
}  // namespace mv::protocol
