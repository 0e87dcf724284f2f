// The asset index read straight from its text into objects. An index names some 4,000 objects in one
// JSON object; building it as a generic ordered document first costs a linear key search per key, so this
// reader takes the parser's events itself, with the same strictness as the launcher's JSON reader (no
// byte-order mark, no key twice in an object, bounded nesting) and hashed key sets for the large object.
#include <unordered_set>

#include <fmt/format.h>

#include "mv/assets/mojang_version.hpp"

namespace mv::assets {
namespace {

constexpr std::size_t kMaxDepth = 128;
// Objects up to this many keys check duplicates by a scan; larger ones switch to a hash set.
constexpr std::size_t kSmallObject = 8;

AssetsError index_error(std::string text) { return AssetsError::download(fmt::format("asset index: {}", text)); }

class KeySet {
public:
    bool insert(std::string key) {
        if (!hashed_.empty()) return hashed_.insert(std::move(key)).second;
        for (const auto& k : small_)
            if (k == key) return false;
        small_.push_back(std::move(key));
        if (small_.size() > kSmallObject) {
            hashed_.reserve(small_.size() * 2);
            for (auto& k : small_) hashed_.insert(std::move(k));
            small_.clear();
        }
        return true;
    }

private:
    std::vector<std::string> small_;
    std::unordered_set<std::string> hashed_;
};

// Where an open container sits in the index.
enum class Role { Other, Root, Objects, Entry };

class IndexReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t v) { return v >= 0 ? number(static_cast<std::uint64_t>(v)) : scalar(); }
    bool number_unsigned(number_unsigned_t v) { return number(v); }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool string(string_t& v) {
        if (in_entry_field("hash")) entry_hash_ = as_sha1(std::move(v));
        return scalar();
    }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Frame& f = stack_.back();
        if (!f.keys.insert(k)) return fail(json_duplicate_field(k).text());
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        std::string_view what = ex.what();
        // nlohmann prefixes "[json.exception.parse_error.101] parse error at line 1, column 2: "
        if (const auto colon = what.find(": "); what.starts_with("[json.exception") && colon != what.npos)
            what.remove_prefix(colon + 2);
        return fail(fmt::format("{} at byte {}", what, position));
    }

    std::expected<std::vector<AssetObject>, AssetsError> finish() && {
        if (!syntax_error_.empty()) return std::unexpected(index_error(std::move(syntax_error_)));
        if (content_error_) return std::unexpected(std::move(*content_error_));
        if (!saw_objects_) return std::unexpected(AssetsError::download("w metadanych Mojang brakuje pola „objects”"));
        return std::move(objects_);
    }

private:
    struct Frame {
        Role role;
        bool object;
        KeySet keys;
    };

    // The role a value placed now takes, from its parent and key.
    Role role_of_next(bool is_object) const {
        if (stack_.empty()) return is_object ? Role::Root : Role::Other;
        const Frame& parent = stack_.back();
        if (!is_object || !parent.object) return Role::Other;
        if (parent.role == Role::Root && key_ == "objects") return Role::Objects;
        if (parent.role == Role::Objects) return Role::Entry;
        return Role::Other;
    }

    bool in_entry_field(std::string_view field) const {
        return !stack_.empty() && stack_.back().role == Role::Entry && key_ == field;
    }

    // Notes what a value means where it stands; containers are noted when they open.
    void placed(Role role) {
        if (stack_.empty()) return;
        const Frame& parent = stack_.back();
        if (!parent.object) return;
        if (parent.role == Role::Root && key_ == "objects") {
            saw_objects_ = true;
            if (role != Role::Objects) content(index_error("“objects” is not an object"));
        } else if (parent.role == Role::Objects && role != Role::Entry) {
            content(index_error(fmt::format("wrong object size {}", key_)));
        }
    }

    bool number(std::uint64_t v) {
        if (in_entry_field("size")) entry_size_ = v;
        return scalar();
    }

    bool scalar() {
        // A "size" or "hash" of the wrong type simply leaves the field unset.
        placed(Role::Other);
        return true;
    }

    bool open(bool is_object) {
        if (stack_.size() >= kMaxDepth) return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
        const Role role = role_of_next(is_object);
        placed(role);
        if (role == Role::Entry) {
            entry_name_ = key_;
            entry_size_.reset();
            entry_hash_.reset();
        }
        stack_.push_back(Frame{role, is_object, {}});
        return true;
    }

    bool close() {
        const Role role = stack_.back().role;
        stack_.pop_back();
        if (role == Role::Entry) {
            if (!entry_size_ || *entry_size_ > kMaxObjectSize)
                content(index_error(fmt::format("wrong object size {}", entry_name_)));
            else if (!entry_hash_) content(index_error(fmt::format("wrong object hash {}", entry_name_)));
            else if (!content_error_)
                objects_.push_back({std::move(entry_name_), std::move(*entry_hash_), *entry_size_});
        }
        return true;
    }

    // The first fault in the content is the answer, but only once the text has parsed.
    void content(AssetsError e) {
        if (!content_error_) content_error_ = std::move(e);
    }

    bool fail(std::string text) {
        if (syntax_error_.empty()) syntax_error_ = std::move(text);
        return false;
    }

    std::vector<Frame> stack_;
    std::string key_;
    std::string entry_name_;
    std::optional<std::uint64_t> entry_size_;
    std::optional<std::string> entry_hash_;
    bool saw_objects_ = false;
    std::vector<AssetObject> objects_;
    std::optional<AssetsError> content_error_;
    std::string syntax_error_;
};

}  // namespace

std::expected<std::vector<AssetObject>, AssetsError> parse_asset_index(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(index_error("a byte-order mark is not allowed"));
    IndexReader reader;
    try {
        (void)Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& ex) {
        return std::unexpected(index_error(fmt::format("invalid JSON: {}", ex.what())));
    }
    return std::move(reader).finish();
}

}  // namespace mv::assets
