/*
 * Turns a Range header into one half-open byte interval by narrowing views of the text: unit,
 * first list element, trimmed spec, then the two sides of the dash. Malformed text and empty
 * intervals share one unsatisfiable answer.
 */
#include "playback/range.hpp"

#include <limits>

namespace sonvex::playback {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits with an optional leading "+"; nothing for an empty number,
// a lone "+", any other character or a value past 2^64 - 1.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, because unsigned overflow would wrap silently:
    // 1844674407370955161 can take a final 5 but not a 6.
    if (n > (kMax - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

constexpr RangeAnswer kUnsatisfiable{};

}  // namespace

RangeAnswer select_range(std::optional<std::string_view> header, std::uint64_t total) {
  if (!header) return {RangeAnswer::Kind::Whole, 0, total};
  std::string_view v = *header;
  constexpr std::string_view kUnit = "bytes=";
  if (!v.starts_with(kUnit)) return kUnsatisfiable;
  v.remove_prefix(kUnit.size());
  // Without a comma, find gives npos and substr keeps the whole rest.
  v = trim(v.substr(0, v.find(',')));

  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return kUnsatisfiable;
  const std::string_view first = v.substr(0, dash);
  const std::string_view last = v.substr(dash + 1);

  std::uint64_t start = 0;
  std::uint64_t end = total;
  if (first.empty()) {
    if (last.empty()) return kUnsatisfiable;  // "-" alone
    const auto n = number(last);
    if (!n) return kUnsatisfiable;
    // Compared first so the subtraction cannot wrap: of 1000 bytes, "-200" starts at 800 and
    // "-5000" at 0.
    start = *n > total ? 0 : total - *n;
  } else {
    const auto a = number(first);
    if (!a) return kUnsatisfiable;
    start = *a;
    if (!last.empty()) {
      const auto b = number(last);
      if (!b) return kUnsatisfiable;
      const std::uint64_t past = *b == kMax ? kMax : *b + 1;
      end = past < total ? past : total;
    }
  }
  // Rejects "5-3" (start 5, end 4), "-0" (start equals total) and every range of an empty track,
  // so a Partial answer holds at least one byte.
  if (start >= total || start >= end) return kUnsatisfiable;
  return {RangeAnswer::Kind::Partial, start, end};
}

}  // namespace sonvex::playback
