#pragma once
// A JSON record described once, by a table of its fields in key order. The table reads the record (from
// an object by key, or from an array by position), checks it, and writes it back in that same order, so
// a record's keys and their order are one fact.
//
//     constexpr Field<Profile> kProfileFields[] = {
//         field<&Profile::name, json_string>("name", Need::Required),
//         field<&Profile::online, json_bool>("online"),
//     };

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"

namespace mv {

enum class Need { Optional, Required };

template <typename T>
struct Field {
    std::string_view key;
    Status (*read)(const Json& value, T& record);
    Json (*write)(const T& record);
    Need need = Need::Optional;
};

template <typename T>
struct Record {
    std::span<const Field<T>> fields;
    std::string_view expected;         // what a value of another type expected: "struct Profile"
    std::string_view length_expected;  // what an array of a wrong length expected
    bool array_form = true;            // whether the record may come as an array of its values in order
};

namespace detail {
template <typename P>
struct MemberOf;
template <typename C, typename M>
struct MemberOf<M C::*> {
    using Owner = C;
    using Type = M;
};
}  // namespace detail

// The field at `key` stored in `Member`: read by `Read` (a `Result<M>(const Json&)`), written by `Write`
// (a `Json(const M&)`) or, without one, as the member's plain JSON value.
template <auto Member, auto Read, auto Write = nullptr>
constexpr Field<typename detail::MemberOf<decltype(Member)>::Owner> field(std::string_view key,
                                                                          Need need = Need::Optional) {
    using Owner = typename detail::MemberOf<decltype(Member)>::Owner;
    return {key,
            [](const Json& value, Owner& record) -> Status {
                record.*Member = TRY(Read(value));
                return {};
            },
            [](const Owner& record) -> Json {
                if constexpr (std::is_null_pointer_v<decltype(Write)>) return Json(record.*Member);
                else return Write(record.*Member);
            },
            need};
}

// Reads `value` into `out`. An object's keys are matched exactly, in the document's order; other keys are
// skipped with their values (a key given twice never gets here: the JSON reader refuses it), and a
// required key that is absent is an error after the present ones are read. An array holds the values in
// field order; it may leave out trailing optional fields, never more. Anything else is a type error.
template <typename T>
Status read_record(const Json& value, const Record<T>& record, T& out) {
    if (value.is_object()) {
        for (const auto& [key, item] : value.items())
            for (const auto& f : record.fields)
                if (f.key == key) TRY(f.read(item, out));
        for (const auto& f : record.fields)
            if (f.need == Need::Required && value.find(std::string(f.key)) == value.end())
                return std::unexpected(json_missing_field(f.key));
        return {};
    }
    if (value.is_array() && record.array_form) {
        std::size_t required = 0;
        for (std::size_t i = 0; i < record.fields.size(); ++i)
            if (record.fields[i].need == Need::Required) required = i + 1;
        if (value.size() > record.fields.size() || value.size() < required)
            return std::unexpected(json_invalid_length(value.size(), record.length_expected));
        for (std::size_t i = 0; i < value.size(); ++i) TRY(record.fields[i].read(value[i], out));
        return {};
    }
    return std::unexpected(json_type_error(value, record.expected));
}

template <typename T>
Result<T> read_record(const Json& value, const Record<T>& record) {
    T out{};
    TRY(read_record(value, record, out));
    return out;
}

// The record as an object, every field in table order.
template <typename T>
Json write_record(const T& in, const Record<T>& record) {
    Json out = Json::object();
    for (const auto& f : record.fields) out[std::string(f.key)] = f.write(in);
    return out;
}

// A list field: an array whose elements `ReadOne` reads.
template <auto ReadOne>
auto read_list(const Json& value) -> Result<std::vector<typename decltype(ReadOne(value))::value_type>> {
    std::vector<typename decltype(ReadOne(value))::value_type> out;
    if (!value.is_array()) return std::unexpected(json_type_error(value, "a sequence"));
    for (const auto& element : value) out.push_back(TRY(ReadOne(element)));
    return out;
}

template <auto WriteOne, typename E>
Json write_list(const std::vector<E>& list) {
    Json out = Json::array();
    for (const auto& element : list) out.push_back(WriteOne(element));
    return out;
}

// An optional text: null when absent.
inline Json write_opt_string(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace mv
