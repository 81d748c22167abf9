#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "test_util.hpp"

using namespace sonvex;

namespace {

std::string bytes(std::string_view h) {
  auto b = test::unhex(h);
  return std::string(b.begin(), b.end());
}

// Expected values from python3: bytes.decode('utf-8') for validity and
// bytes.decode('utf-8', 'replace').encode() for the lossy text.
struct Case {
  const char* input;
  bool valid;
  const char* lossy;
};
const Case kCases[] = {
    {"706c61696e", true, "706c61696e"},                                  // plain
    {"636166c3a9", true, "636166c3a9"},                                  // café
    {"f09f8eb5", true, "f09f8eb5"},                                      // U+1F3B5
    {"c3", false, "efbfbd"},                                             // truncated
    {"c0af", false, "efbfbdefbfbd"},                                     // overlong "/"
    {"e080af", false, "efbfbdefbfbdefbfbd"},                             // overlong, 3 bytes
    {"eda080", false, "efbfbdefbfbdefbfbd"},                             // surrogate
    {"f4908080", false, "efbfbdefbfbdefbfbdefbfbd"},                     // above U+10FFFF
    {"61f09f8e62", false, "61efbfbd62"},                                 // cut 4-byte sequence
    {"e282", false, "efbfbd"},                                           // cut at the end
    {"fffe", false, "efbfbdefbfbd"},                                     // never valid bytes
    {"e180e2f09192f1bf41", false, "efbfbdefbfbdefbfbdefbfbd41"},         // maximal subparts
};

}  // namespace

TEST(Utf8, ValidityAndLossyTextMatchPython) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(is_valid_utf8(bytes(c.input)), c.valid);
    EXPECT_EQ(test::hex(utf8_lossy(bytes(c.input))), c.lossy);
  }
}

// The Unicode White_Space property (PropList.txt): U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000. U+001F, U+200B and U+FEFF are not white space.
TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\n  Linux 6.1  \r\n\n", "Linux 6.1"},
      {"a b", "a b"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80\xE2\x80\xA8", "x"},        // U+0085 U+00A0 x U+3000 U+2028
      {"\xE1\x9A\x80\xE2\x80\x8A" "x" "\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+1680 U+200A x U+202F U+205F
      {"\x1Fx\x1F", "\x1Fx\x1F"},
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // U+200B x U+FEFF
      {" caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(trim_white_space(in), out) << test::hex(in);
}
