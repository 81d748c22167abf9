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
