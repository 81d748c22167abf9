/*
 * Turns JSON values into typed ones and words the failures. The scalar decoders check the JSON
 * type and report a mismatch through invalid_type() or invalid_value(), which both name the
 * offending value with describe_unexpected(). decode_record() drives the Field callbacks of a
 * record, and each callback runs the decoder of its own type and stores the result in its target.
 */
#include "app/json_decode.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace sonvex::app {
namespace {

// Text in double quotes with the escapes of a debug rendering: quotes,
// backslashes and control characters escaped, everything else as it is.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned so that bytes of 0x80 and above, as in UTF-8 text, do not turn negative and
  // get escaped as control characters.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// Shortest text that reads back as the same double, always with a decimal
// point or an exponent ("1.0", "1.5", "1e20").
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  // to_chars writes 1e+20; dropping the plus sign gives 1e20, while a negative exponent such as
  // 1e-7 keeps its sign.
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  // A whole number such as 1.0 is written as "1" and gets ".0", so it cannot be mistaken for an
  // integer in the message.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "null";
  }
  return "null";
}

Error invalid_type(const json& found, std::string_view expected) {
  return fail("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected));
}

Error invalid_value(const json& found, std::string_view expected) {
  return fail("invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return fail("missing field `" + std::string(key) + "`"); }

Error invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Result<std::string> JsonDecode<std::string>::decode(const json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> JsonDecode<bool>::decode(const json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

namespace {
// Integers built in code may be signed even when not negative.
std::optional<std::uint64_t> non_negative(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The sign is checked before the cast, which would otherwise turn -1 into 18446744073709551615.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}
}  // namespace

Result<std::uint64_t> JsonDecode<std::uint64_t>::decode(const json& v) {
  if (auto n = non_negative(v)) return *n;
  // A negative integer has the right type but the wrong range, so -3 gives "invalid value: integer
  // `-3`, expected u64", while 1.5 or a string falls through to "invalid type".
  if (v.is_number_integer()) return invalid_value(v, "u64");  // negative
  return invalid_type(v, "u64");
}

Result<std::uint32_t> JsonDecode<std::uint32_t>::decode(const json& v) {
  if (auto n = non_negative(v)) {
    // Checked before narrowing: 4294967295 passes, while 4294967296 is refused instead of wrapping
    // to 0.
    if (*n > std::numeric_limits<std::uint32_t>::max()) return invalid_value(v, "u32");
    return static_cast<std::uint32_t>(*n);
  }
  if (v.is_number_integer()) return invalid_value(v, "u32");
  return invalid_type(v, "u32");
}

// Targets are written as each field decodes, so after a failure the earlier ones may already be
// changed and the record should not be used.
Status decode_record(const json& value, std::string_view struct_name, std::vector<Field> fields) {
  if (value.is_object()) {
    for (const auto& f : fields) {
      auto it = value.find(f.key);
      if (it == value.end()) continue;
      // The target keeps the value it had, just as when the key is absent.
      if (f.optional && it->is_null()) continue;
      if (auto st = f.decode(*it); !st) return st;
    }
    // A second pass, so that a wrong type in a later field is reported before an earlier field
    // that is missing.
    for (const auto& f : fields) {
      if (!f.optional && value.find(f.key) == value.end()) return missing_field(f.key);
    }
    return {};
  }
  if (value.is_array()) {
    const std::string expecting =
        std::string(struct_name) + " with " + std::to_string(fields.size()) + " element" + (fields.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Position stands in for the key, so even an optional field needs its element, which may be
      // null. With two fields, [1] decodes the first and then fails with "invalid length 1,
      // expected" followed by the struct name and "with 2 elements".
      if (i >= value.size()) return invalid_length(i, expecting);
      if (auto st = fields[i].decode(value[i]); !st) return st;
    }
    // Surplus elements are an error, unlike unknown keys in an object, and are noticed only after
    // every declared field has decoded.
    if (value.size() > fields.size()) return invalid_length(value.size(), "fewer elements in array");
    return {};
  }
  return invalid_type(value, struct_name);
}

}  // namespace sonvex::app
