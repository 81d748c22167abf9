#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/core/download_names.hpp"

using namespace sonvex::shell;

TEST(DownloadNames, KeepOnlyTheLastComponentWithoutControlCharacters) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"Night Drive.mp3", "Night Drive.mp3"},
      {"Río Ñandú.flac", "Río Ñandú.flac"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\a\\song.wav", "song.wav"},
      {"tab\there\n.mp3", "tabhere.mp3"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"trailing  ", "trailing"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadNames, ShortenLongNamesKeepingTheExtensionAndWholeCharacters) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "é";  // 2 bytes each
  const std::string name = download_file_name(stem + ".mp3");
  EXPECT_LE(name.size(), kMaxDownloadName);
  EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
  EXPECT_EQ((name.size() - 4) % 2, 0u);  // no half character left
}

TEST(DownloadNames, NeverNameATakenFile) {
  const std::filesystem::path dir = "/home/u/Downloads";
  std::set<std::filesystem::path> taken;
  auto is_taken = [&](const std::filesystem::path& p) { return taken.count(p) > 0; };
  const char* expected[] = {"Song.mp3", "Song (1).mp3", "Song (2).mp3"};
  for (const char* want : expected) {
    auto p = free_download_path(dir, "Song.mp3", is_taken);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, dir / want);
    taken.insert(*p);
  }
  EXPECT_EQ(*free_download_path(dir, "archive.tar.gz", [](const auto& p) { return p.filename() == "archive.tar.gz"; }),
            dir / "archive.tar (1).gz");
  EXPECT_EQ(*free_download_path(dir, ".hidden", [](const auto& p) { return p.filename() == ".hidden"; }), dir / ".hidden (1)");
  EXPECT_FALSE(free_download_path(dir, "x", [](const auto&) { return true; }));
}
