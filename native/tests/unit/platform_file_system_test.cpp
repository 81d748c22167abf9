// Positional reads and the replacing write of the platform file layer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>

#include "fs_test_util.hpp"
#include "platform/file_system.hpp"

namespace {

using sonvex::Bytes;
using sonvex::test::read_text;
using sonvex::test::TempDir;
namespace platform = sonvex::platform;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(ReadFileRange, GivesWhatTheFileHoldsOfTheRange) {
  TempDir dir;
  const auto path = dir / "f";
  {
    std::ofstream out(path, std::ios::binary);
    out << "0123456789";
  }
  struct Case {
    std::uint64_t offset, length;
    std::string want;
  };
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  for (const Case& c : {Case{0, 10, "0123456789"}, Case{3, 4, "3456"}, Case{7, 100, "789"}, Case{10, 5, ""},
                        Case{50, 5, ""}, Case{2, 0, ""}, Case{4, huge, "456789"}}) {
    auto got = platform::read_file_range(path, c.offset, c.length);
    ASSERT_TRUE(got) << c.offset << "+" << c.length << ": " << got.error();
    EXPECT_EQ(text(*got), c.want) << c.offset << "+" << c.length;
  }
}

TEST(ReadFileRange, FailsWithTheSystemsText) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d");
  sonvex::test::write_file(dir / "f", 4);
  struct Case {
    std::filesystem::path path;
    std::uint64_t offset;
    std::string want;
  };
  const auto past_off_t = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) + 1;
  for (const Case& c : {Case{dir / "missing", 0, "No such file or directory (os error 2)"},
                        Case{dir / "d", 0, "Is a directory (os error 21)"},
                        Case{dir / "f", past_off_t, "Invalid argument (os error 22)"}}) {
    auto got = platform::read_file_range(c.path, c.offset, 1);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.want) << c.path;
  }
}

TEST(WriteFileReplacing, ReplacesTheTargetOrLeavesIt) {
  TempDir dir;
  const auto target = dir / "state.json";
  const auto temp = dir / "state.json.tmp";
  ASSERT_TRUE(platform::write_file_replacing(target, temp, "old"));
  ASSERT_TRUE(platform::write_file_replacing(target, temp, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));

  // The temporary name taken by a directory: nothing is written, the target
  // keeps its content.
  std::filesystem::create_directory(temp);
  auto blocked = platform::write_file_replacing(target, temp, "newer");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text(target), "new");
  std::filesystem::remove(temp);

  // The rename refused (the target is a non-empty directory): the written
  // temporary file stays behind.
  const auto occupied = dir / "occupied";
  std::filesystem::create_directories(occupied / "x");
  auto refused = platform::write_file_replacing(occupied, temp, "bytes");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text(temp), "bytes");
}

}  // namespace
