/*
 * Checks UUID parsing, printing and random generation. Several text forms are accepted, but
 * printing gives a single one, lower-case with hyphens, so ids can be compared as text once they
 * have been parsed.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/uuid.hpp"

using sonvex::Uuid;

TEST(Uuid, AcceptsEveryTextFormInEitherCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10b1-426f-9247-bb680e5fe0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* f : forms) {
    auto u = Uuid::parse(f);
    ASSERT_TRUE(u) << f;
    EXPECT_EQ(u->to_string(), canonical) << f;
  }
}

TEST(Uuid, RefusesEverythingElse) {
  // Some rows sit close to an accepted form: braces and the URN prefix are allowed only around the
  // hyphenated form, and the prefix only in lower case. Surrounding spaces are not trimmed.
  const char* refused[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // 35
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",   // 37
      "67e5504410b1426f9247bb680e5fe0c",         // 31 digits
      "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not hex
      "67e5504410b1-426f-9247-bb680e5fe0c8--",   // hyphens misplaced
      "67e55044_10b1_426f_9247_bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      "+7e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* f : refused) EXPECT_FALSE(Uuid::parse(f)) << f;
}

TEST(Uuid, RandomV4HasVersionAndVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid u = Uuid::random_v4();
    std::string s = u.to_string();
    ASSERT_EQ(s.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 starts the third group and holds the version. Index 19
    // starts the fourth, whose top two bits are 10, leaving 8, 9, a or b.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    EXPECT_EQ(Uuid::parse(s), u);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 64u);
}
