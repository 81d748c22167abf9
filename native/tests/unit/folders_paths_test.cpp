/*
 * Pins the path rules of folder sync on literal strings: spellings that reduce to one key,
 * containment in a folder, the last name of a path, and the sort order. All of them treat a path
 * as a list of components rather than as plain text, and the cases are chosen where the two views
 * disagree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "commands/folders/sync_paths.hpp"

using namespace sonvex::commands::folders;

TEST(FolderSyncPaths, KeysIgnoreDoubledAndTrailingSeparatorsAndDots) {
  struct Case {
    const char* in;
    const char* key;
  } cases[] = {
      {"/music/a.mp3", "/music/a.mp3"}, {"/music//a.mp3", "/music/a.mp3"}, {"/music/a.mp3/", "/music/a.mp3"},
      {"/music/./a.mp3", "/music/a.mp3"}, {"//music", "/music"},           {"/", "/"},
      {"/Music/a.mp3", "/Music/a.mp3"},  // case is kept
      {"/a/../b", "/a/../b"},            // ".." is a component of its own
  };
  for (const auto& c : cases) EXPECT_EQ(path_key(c.in), c.key) << c.in;
}

// "/home/u/Music2/a.mp3" begins with the text "/home/u/Music" yet lies outside it, since the
// component "Music2" differs from "Music". A folder counts as within itself, with or without a
// trailing slash.
TEST(FolderSyncPaths, WithinComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  } cases[] = {
      {"/home/u/Music/a.mp3", "/home/u/Music", true},
      {"/home/u/Music", "/home/u/Music", true},
      {"/home/u/Music/", "/home/u/Music", true},
      {"/home/u/Music/sub/a.mp3", "/home/u/Music/", true},
      {"/home/u/Music2/a.mp3", "/home/u/Music", false},
      {"/home/u/music/a.mp3", "/home/u/Music", false},
      {"/home/u", "/home/u/Music", false},
      {"/anything", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(FolderSyncPaths, LastComponent) {
  EXPECT_EQ(last_component("/a/b.mp3"), "b.mp3");
  EXPECT_EQ(last_component("/a/b/"), "b");
  EXPECT_EQ(last_component("/"), std::nullopt);
  EXPECT_EQ(last_component("/a/.."), std::nullopt);
  EXPECT_EQ(last_component(""), std::nullopt);
}

// Expected order from python3: sorted(paths, key=lambda p: [c.encode() for c
// in PurePosixPath(p).parts]), that is component by component, each by its
// bytes, a component that is a prefix of another first.
TEST(FolderSyncPaths, OrderIsByComponents) {
  // Plain byte order would put "/m.mp3" before "/m/a.mp3", because '.' (0x2E) is below '/' (0x2F).
  // By components "m" is a prefix of "m.mp3", so everything under "/m" comes first.
  std::vector<std::string> paths = {"/m/b/c.mp3", "/m/a.mp3", "/m/B.mp3", "/m/b-c.mp3", "/m/b", "/m.mp3", "/m/\xc3\xa9.mp3"};
  std::sort(paths.begin(), paths.end(), PathOrder{});
  const std::vector<std::string> want = {"/m/B.mp3", "/m/a.mp3", "/m/b", "/m/b/c.mp3", "/m/b-c.mp3", "/m/\xc3\xa9.mp3",
                                         "/m.mp3"};
  EXPECT_EQ(paths, want);
}
