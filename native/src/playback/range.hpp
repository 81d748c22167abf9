#pragma once
// Which bytes of a track of `total` plaintext bytes one request asks for.
//
// The endpoint's own reading of the Range header, stricter and simpler than
// the general HTTP one (only the first range of a list counts):
//
//   Range: bytes=<spec>[,<ignored>...]
//   spec (trimmed of white space) = a-b | a- | -n
//   a, b, n = decimal, unsigned 64-bit, an optional leading "+"
//
//   no header  ->  200 for [0, total)
//   a-b        ->  206 for [a, min(b + 1, total))      (b + 1 saturates)
//   a-         ->  206 for [a, total)
//   -n         ->  206 for [max(total - n, 0), total)
//   anything else, or start >= total, or start >= end  ->  416
//
// "bytes=" must be lower case; a blank after the equals sign is trimmed away,
// blanks around the dash are not.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sonvex::playback {

struct RangeAnswer {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Unsatisfiable;
  std::uint64_t start = 0;  // Whole and Partial: the bytes [start, end)
  std::uint64_t end = 0;

  bool operator==(const RangeAnswer&) const = default;
};

// `header` is the value of the first Range header of the request, or none.
RangeAnswer select_range(std::optional<std::string_view> header, std::uint64_t total);

}  // namespace sonvex::playback
