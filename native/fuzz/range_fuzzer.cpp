// libFuzzer target for the endpoint's Range reading. Input: 8 bytes of track
// length (big-endian), then the header value; an input of 8 bytes or fewer
// stands for a request without the header.
//
// Beyond "no crash, no sanitizer report" it checks what every answer must
// satisfy, and compares against a second, deliberately naive reading of the
// same grammar (split first, parse with strtoull) on the inputs it can judge.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "playback/range.hpp"

using sonvex::playback::RangeAnswer;
using sonvex::playback::select_range;

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "range invariant broken: %s\n", what);
  std::abort();
}

bool plain_number(const std::string& s) {
  std::size_t i = s.size() > 0 && s[0] == '+' ? 1 : 0;
  if (i == s.size() || s.size() - i > 19) return false;  // up to 19 digits never overflows
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The same grammar for values without white space and with short numbers.
std::optional<RangeAnswer> naive(const std::string& value, std::uint64_t total) {
  if (value.rfind("bytes=", 0) != 0) return RangeAnswer{};
  std::string spec = value.substr(6, value.find(',') == std::string::npos ? std::string::npos : value.find(',') - 6);
  if (spec.find_first_of(" \t\r\n\v\f") != std::string::npos) return std::nullopt;  // not judged here
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return RangeAnswer{};
  const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty() && b.empty()) return RangeAnswer{};
  if ((!a.empty() && !plain_number(a)) || (!b.empty() && !plain_number(b))) {
    // Long digit strings may be in range or not; leave them to the invariants.
    for (char c : a + b) {
      if (c != '+' && (c < '0' || c > '9')) return RangeAnswer{};
    }
    return std::nullopt;
  }
  std::uint64_t start, end = total;
  if (a.empty()) {
    const std::uint64_t n = std::strtoull(b.c_str(), nullptr, 10);
    start = n > total ? 0 : total - n;
  } else {
    start = std::strtoull(a.c_str(), nullptr, 10);
    if (!b.empty()) end = std::min<std::uint64_t>(std::strtoull(b.c_str(), nullptr, 10) + 1, total);
  }
  if (start >= total || start >= end) return RangeAnswer{};
  return RangeAnswer{RangeAnswer::Kind::Partial, start, end};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 8 && i < size; ++i) total = total << 8 | data[i];
  if (size <= 8) {
    const RangeAnswer r = select_range(std::nullopt, total);
    if (r.kind != RangeAnswer::Kind::Whole || r.start != 0 || r.end != total) broken("no header is the whole track");
    return 0;
  }
  const std::string value(reinterpret_cast<const char*>(data + 8), size - 8);
  const RangeAnswer r = select_range(std::string_view(value), total);
  switch (r.kind) {
    case RangeAnswer::Kind::Whole: broken("a header never gives 200");
    case RangeAnswer::Kind::Partial:
      if (!(r.start < r.end && r.end <= total)) broken("206 outside the track");
      if (value.rfind("bytes=", 0) != 0) broken("206 without the bytes= unit");
      break;
    case RangeAnswer::Kind::Unsatisfiable:
      if (r.start != 0 || r.end != 0) broken("416 carries a range");
      break;
  }
  if (const auto want = naive(value, total); want && !(*want == r)) broken("differs from the naive reading");
  return 0;
}
