#pragma once
// Decoding of the page's JSON arguments into typed values, with the reader's
// own failure texts ("invalid type: integer `5`, expected a string", ...).
//
// Records are decoded field by field by exact camelCase key; keys a record
// does not declare are ignored; an optional field may be absent or null; a
// JSON array holding the fields in declared order is accepted as well.

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace sonvex::app {

using json = nlohmann::ordered_json;

// How the reader names a value it did not expect: "integer `5`",
// "floating point `1.5`", "string \"x\"", "boolean `true`", "null",
// "sequence", "map".
std::string describe_unexpected(const json& value);

Error invalid_type(const json& found, std::string_view expected);
Error invalid_value(const json& found, std::string_view expected);
Error missing_field(std::string_view key);
Error invalid_length(std::size_t length, std::string_view expected);

// A type that can be read from JSON. Specialise JsonDecode<T> with
//   static Result<T> decode(const json&);
// Records do so with decode_record below.
template <class T>
struct JsonDecode;

template <>
struct JsonDecode<std::string> {
  static Result<std::string> decode(const json& v);
};
template <>
struct JsonDecode<bool> {
  static Result<bool> decode(const json& v);
};
template <>
struct JsonDecode<std::uint64_t> {
  static Result<std::uint64_t> decode(const json& v);
};
template <>
struct JsonDecode<std::uint32_t> {
  static Result<std::uint32_t> decode(const json& v);
};
template <>
struct JsonDecode<json> {
  static Result<json> decode(const json& v) { return v; }
};
template <class T>
struct JsonDecode<std::optional<T>> {
  static Result<std::optional<T>> decode(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = JsonDecode<T>::decode(v);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(r).value());
  }
};
template <class T>
struct JsonDecode<std::vector<T>> {
  static Result<std::vector<T>> decode(const json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = JsonDecode<T>::decode(item);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

template <class T>
Result<T> decode_json(const json& v) {
  return JsonDecode<T>::decode(v);
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// One declared field of a record: its key, whether it may be left out, and
// how to decode it into its place.
struct Field {
  std::string_view key;
  bool optional;
  std::function<Status(const json&)> decode;
};

template <class T>
Field field(std::string_view key, T& target) {
  return Field{key, is_optional<T>::value, [&target](const json& v) -> Status {
                 auto r = JsonDecode<T>::decode(v);
                 if (!r) return std::move(r).take_error();
                 target = std::move(r).value();
                 return {};
               }};
}

// Decodes `value` as the record `struct_name` (as in "struct FinishArgs")
// with the fields in declared order. Type errors come before missing fields.
Status decode_record(const json& value, std::string_view struct_name, std::vector<Field> fields);

}  // namespace sonvex::app
