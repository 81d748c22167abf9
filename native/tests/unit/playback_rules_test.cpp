// The endpoint's pure rules: the Range grammar, request paths, tokens and
// content types. Expected answers follow the endpoint's own Range grammar
// (range.hpp), not RFC 9110's, which accepts more.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "playback/content_type.hpp"
#include "playback/range.hpp"
#include "playback/token.hpp"

using namespace sonvex::playback;
using Kind = RangeAnswer::Kind;

namespace {

constexpr std::uint64_t kMax = ~std::uint64_t{0};

struct RangeCase {
  const char* header;  // nullptr: no Range header
  std::uint64_t total;
  RangeAnswer want;
};

RangeAnswer partial(std::uint64_t start, std::uint64_t end) { return {Kind::Partial, start, end}; }
const RangeAnswer kRefused{Kind::Unsatisfiable, 0, 0};

}  // namespace

TEST(PlaybackRange, Table) {
  const RangeCase cases[] = {
      // No header: the whole track, also an empty one.
      {nullptr, 1000, {Kind::Whole, 0, 1000}},
      {nullptr, 0, {Kind::Whole, 0, 0}},
      // The three forms.
      {"bytes=0-", 1000, partial(0, 1000)},
      {"bytes=0-0", 1000, partial(0, 1)},
      {"bytes=10-19", 1000, partial(10, 20)},
      {"bytes=999-", 1000, partial(999, 1000)},
      {"bytes=-500", 200, partial(0, 200)},  // suffix longer than the track
      {"bytes=-1", 200, partial(199, 200)},
      {"bytes=-200", 200, partial(0, 200)},
      // The end is clamped to the track, also at the largest number.
      {"bytes=100-5000", 1000, partial(100, 1000)},
      {"bytes=0-18446744073709551615", 1000, partial(0, 1000)},
      {"bytes=0-18446744073709551614", kMax, partial(0, kMax)},
      {"bytes=0-18446744073709551615", kMax, partial(0, kMax)},  // b + 1 saturates
      // Only the first range of a list counts, even when a later one is junk.
      {"bytes=0-99,200-299", 1000, partial(0, 100)},
      {"bytes=5-9,xyz", 1000, partial(5, 10)},
      {"bytes=5-9,", 1000, partial(5, 10)},
      // White space around the range set is trimmed; inside it is not.
      {"bytes= 0-1", 1000, partial(0, 2)},
      {"bytes=0-1 ", 1000, partial(0, 2)},
      {"bytes=\t2-3\t,4-5", 1000, partial(2, 4)},
      {"bytes= 0-1 , 7-8", 1000, partial(0, 2)},
      {"bytes=0 - 1", 1000, kRefused},
      {"bytes=0 -1", 1000, kRefused},
      {"bytes=0- 1", 1000, kRefused},
      // A leading plus on either number; a lone plus is no number.
      {"bytes=+10-+20", 1000, partial(10, 21)},
      {"bytes=-+5", 1000, partial(995, 1000)},
      {"bytes=+-5", 1000, kRefused},
      {"bytes=5-+", 1000, kRefused},
      {"bytes=++5-6", 1000, kRefused},
      // Unit spelling: exactly "bytes=".
      {"Bytes=0-1", 1000, kRefused},
      {"BYTES=0-1", 1000, kRefused},
      {"bytes =0-1", 1000, kRefused},
      {" bytes=0-1", 1000, kRefused},
      {"bytes 0-1", 1000, kRefused},
      {"items=0-1", 1000, kRefused},
      {"", 1000, kRefused},
      // Shapes that are not a range.
      {"bytes=5", 1000, kRefused},
      {"bytes=-", 1000, kRefused},
      {"bytes=", 1000, kRefused},
      {"bytes=,0-1", 1000, kRefused},
      {"bytes=1-2-3", 1000, kRefused},
      {"bytes=--5", 1000, kRefused},
      {"bytes=0x10-20", 1000, kRefused},
      {"bytes=1e2-", 1000, kRefused},
      {"bytes=-1.5", 1000, kRefused},
      {"bytes=\xd9\xa1-2", 1000, kRefused},  // an Arabic-Indic digit is no digit
      // Overflow of either number.
      {"bytes=18446744073709551616-", kMax, kRefused},
      {"bytes=0-18446744073709551616", 1000, kRefused},
      {"bytes=-18446744073709551616", 1000, kRefused},
      {"bytes=99999999999999999999999-", 1000, kRefused},
      // Unsatisfiable: start at or past the end, or past the last byte asked.
      {"bytes=100-50", 1000, kRefused},
      {"bytes=1000-", 1000, kRefused},
      {"bytes=1000-2000", 1000, kRefused},
      {"bytes=-0", 1000, kRefused},
      // An empty track satisfies no range at all.
      {"bytes=0-", 0, kRefused},
      {"bytes=0-0", 0, kRefused},
      {"bytes=-5", 0, kRefused},
  };
  for (const auto& c : cases) {
    const auto header = c.header ? std::optional<std::string_view>(c.header) : std::nullopt;
    const RangeAnswer got = select_range(header, c.total);
    EXPECT_EQ(got, c.want) << (c.header ? c.header : "(none)") << " of " << c.total << ": kind "
                           << static_cast<int>(got.kind) << " [" << got.start << ", " << got.end << ")";
  }
}

TEST(PlaybackRange, NulInsideTheValueIsNotADigit) {
  const std::string v("bytes=1\0-2", 10);
  EXPECT_EQ(select_range(std::string_view(v), 1000), kRefused);
}

TEST(PlaybackTarget, TokenIsTheTextAfterTheSessionPrefix) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"/s/abc", "abc"},
      {"/s/abc?t=123", "abc"},
      {"/s/abc?", "abc"},
      {"/s/abc?x?y", "abc"},
      {"/s/abc/", "abc/"},  // the slash belongs to the token, which then finds nothing
      {"/s/abc%2F", "abc%2F"},  // never decoded
      {"/s/", ""},
      {"/s/?t=1", ""},
      {"/s", std::nullopt},
      {"/S/abc", std::nullopt},
      {"//s/abc", std::nullopt},
      {"/x/abc", std::nullopt},
      {"s/abc", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"*", std::nullopt},
      {"http://127.0.0.1:1/s/abc", std::nullopt},
      {"/%73/abc", std::nullopt},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(token_from_target(target), want) << target;
}

TEST(PlaybackToken, UrlSafeBase64OfTwentyFourBytes) {
  // Expected texts: Python's base64.urlsafe_b64encode with the padding removed.
  std::array<std::uint8_t, kTokenBytes> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0xe8 + i);
  EXPECT_EQ(token_text(a), "6Onq6-zt7u_w8fLz9PX29_j5-vv8_f7_");
  std::array<std::uint8_t, kTokenBytes> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::array<std::uint8_t, 3>{0xfb, 0xef, 0xff}[i % 3];
  EXPECT_EQ(token_text(b), "--__--__--__--__--__--__--__--__");
}

TEST(PlaybackToken, DrawnTokensAreDistinctAndUseOnlyTheUrlAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string t = draw_token();
    ASSERT_EQ(t.size(), kTokenLength);
    for (char c : t) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      ASSERT_TRUE(ok) << t;
    }
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PlaybackUrl, LoopbackAddressPortAndToken) {
  EXPECT_EQ(playback_url(8080, "tok"), "http://127.0.0.1:8080/s/tok");
  EXPECT_EQ(playback_url(65535, "t"), "http://127.0.0.1:65535/s/t");
}

TEST(PlaybackContentType, Table) {
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {"wav", "audio/wav"},   {"WAVE", "audio/wav"},   {"wave", "audio/wav"},   {"flac", "audio/flac"},
      {"FLAC", "audio/flac"}, {"alac", "audio/mp4"},   {"M4a", "audio/mp4"},    {"mp4", "audio/mp4"},
      {"aiff", "audio/aiff"}, {"AIF", "audio/aiff"},   {"aac", "audio/aac"},    {"Ogg", "audio/ogg"},
      {"mp3", "audio/mpeg"},  {"Mp3", "audio/mpeg"},   {"", "audio/mpeg"},      {std::nullopt, "audio/mpeg"},
      {" flac", "audio/mpeg"}, {"flac ", "audio/mpeg"}, {"flac.", "audio/mpeg"}, {".flac", "audio/mpeg"},
      {"opus", "audio/mpeg"}, {"audio/flac", "audio/mpeg"},
      {"\xc3\x89wav", "audio/mpeg"},  // only ASCII letters are lower-cased
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(content_type_for(name), want) << (name ? *name : "(none)");
}
