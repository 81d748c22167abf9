#include <gtest/gtest.h>

#include "common/encoding.hpp"
#include "test_util.hpp"

using namespace sonvex;

namespace {

std::string dec(std::string_view s) {
  auto d = base64_decode_strict(s);
  if (!d) return "<none>";
  return std::string(d->begin(), d->end());
}

}  // namespace

TEST(Base64, EncodesRfc4648Vectors) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, enc] : cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), enc);
    EXPECT_EQ(dec(enc), plain) << enc;
  }
  EXPECT_EQ(base64_encode(test::unhex("fbff")), "+/8=");
}

TEST(Base64, StrictDecoderRefusesWhatLenientDecodersAccept) {
  const char* refused[] = {
      "Zg",         // padding missing
      "Zg=",        // padding short
      "Zh==",       // non-zero trailing bits
      "Zm9=",       // non-zero trailing bits (one pad)
      "Zm 9v",      // whitespace inside
      "Zm9v\n",     // trailing newline
      " Zm9v",      // leading space
      "Zm9v====",   // padding only group
      "Z===",       // one symbol
      "Zg==Zg==",   // padding in the middle
      "Zm-v",       // URL-safe alphabet
      "Zm_v",
      "Zm9v=",
      "=Zm9",
  };
  for (const char* s : refused) EXPECT_EQ(dec(s), "<none>") << s;
}

TEST(Base64, UrlSafeWithoutPadding) {
  EXPECT_EQ(base64url_encode_nopad(test::unhex("fbff")), "-_8");
  EXPECT_EQ(base64url_encode_nopad(as_bytes("f")), "Zg");
  EXPECT_EQ(base64url_encode_nopad(test::unhex("fbfffe")), "-__-");
  // 24 bytes give 32 characters, the playback token size.
  EXPECT_EQ(base64url_encode_nopad(Bytes(24, 0xff)).size(), 32u);
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex_lower(test::unhex("00050aff")), "00050aff");
  EXPECT_EQ(hex_lower(Bytes{0xAB, 0x0C}), "ab0c");
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_EQ(*hex_decode("ABcd"), (Bytes{0xab, 0xcd}));
}
