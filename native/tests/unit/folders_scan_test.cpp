#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "commands/folders/scan.hpp"
#include "fs_test_util.hpp"

using namespace sonvex;
using namespace sonvex::commands::folders;
namespace fs = std::filesystem;

TEST(FolderScan, AudioFilesByName) {
  struct Case {
    const char* name;
    bool audio;
  } cases[] = {
      {"Song.MP3", true},    {"take.Flac", true},  {"a.aif", true},          {"b.AIFF", true},     {"c.m4a", true},
      {"d.wav", true},       {"e.aac", true},      {".hidden.mp3", false},   {"mp3", false},       {"song.", false},
      {"song.mp3.part", false}, {"song.ogg", false}, {"song.opus", false},   {"..mp3", false},     {"song.MP\xc3\xa9", false},
      {"\xff.mp3", false},  // not valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(is_audio_file(fs::path("/music") / c.name), c.audio) << c.name;
  EXPECT_FALSE(is_audio_file("/"));
}

// The tree, and what the walk must report of it:
//   root/a.mp3 (10)            reported
//   root/notes.txt             not audio
//   root/sub/b.FLAC (20)       reported
//   root/sub/deeper/c.wav (30) reported
//   root/.git/x.mp3            hidden directory: skipped
//   root/link.mp3 -> a.mp3     link: skipped
//   root/linkdir -> other      link to a directory: not entered
//   root/\xff/d.mp3            reported (the walk itself keeps any name)
//   other/e.mp3
TEST(FolderScan, WalkSkipsLinksAndHiddenDirectoriesInListingOrder) {
  test::TempDir t;
  const fs::path root = t / "root";
  test::write_file(root / "a.mp3", 10);
  test::write_file(root / "notes.txt", 5);
  test::write_file(root / "sub/b.FLAC", 20);
  test::write_file(root / "sub/deeper/c.wav", 30);
  test::write_file(root / ".git/x.mp3", 40);
  test::write_file(root / "\xff/d.mp3", 50);
  test::write_file(t / "other/e.mp3", 60);
  fs::create_symlink(root / "a.mp3", root / "link.mp3");
  fs::create_directory_symlink(t / "other", root / "linkdir");

  std::vector<FoundFile> found;
  collect_audio_files(root, found);

  // Expected: the same walk by std::filesystem's iterator (depth first in
  // listing order, links not followed), filtered by the fixture's own list.
  const std::set<std::string> audio = {"a.mp3", "b.FLAC", "c.wav", "d.mp3"};
  std::vector<std::pair<fs::path, std::uint64_t>> want;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) continue;
    if (it->is_directory() && it->path().filename().string().front() == '.') {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && audio.count(it->path().filename().string()) > 0) {
      want.emplace_back(it->path(), it->file_size());
    }
  }
  ASSERT_EQ(want.size(), 4u);
  std::vector<std::pair<fs::path, std::uint64_t>> got;
  for (const auto& f : found) got.emplace_back(f.path, f.size);
  EXPECT_EQ(got, want);
}

TEST(FolderScan, MissingOrFileFolderYieldsNothing) {
  test::TempDir t;
  test::write_file(t / "a.mp3", 1);
  std::vector<FoundFile> found;
  collect_audio_files(t / "missing", found);
  collect_audio_files(t / "a.mp3", found);
  EXPECT_TRUE(found.empty());
}

// A directory bind-mounted below itself is the same directory as an
// ancestor (same device and inode) and is not walked again. Runs in a child
// in a mount namespace of its own, so nothing reaches the machine's mounts.
TEST(FolderScan, BindMountOfAnAncestorIsNotEnteredAgain) {
  test::TempDir t;
  const fs::path root = t / "root";
  test::write_file(root / "a.mp3", 1);
  fs::create_directories(root / "loop");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (::unshare(flags) != 0) ::_exit(77);
    if (uid != 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount(root.c_str(), (root / "loop").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    // Without the guard the walk would also report loop/a.mp3.
    std::vector<FoundFile> found;
    collect_audio_files(root, found);
    ::_exit(found.size() == 1 && found[0].path == root / "a.mp3" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace available";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FolderScan, NewFolderChecks) {
  test::TempDir t;
  const fs::path music = t / "Music";
  test::write_file(music / "sub/a.mp3", 1);
  fs::create_directories(t / "Music2");
  fs::create_directory_symlink(music / "sub", t / "into-music");
  const std::vector<std::string> listed = {music.string()};

  struct Case {
    std::string picked;
    std::string result;  // the canonical path, or the message
  } cases[] = {
      {(t / "missing").string(), kFolderNotOpened},
      {"", kFolderNotOpened},
      {(music / "sub/a.mp3").string(), kNotAFolder},
      {music.string(), kAlreadySynced},
      {music.string() + "/", kAlreadySynced},
      {(music / "sub").string(), kAlreadySynced},
      {(t / "into-music").string(), kAlreadySynced},  // through a link into a listed folder
      {t.path().string(), t.path().string()},         // the parent of a listed folder
      {(t / "Music2").string(), (t / "Music2").string()},
      {(t / "Music2/../Music2/").string(), (t / "Music2").string()},
  };
  for (const auto& c : cases) {
    auto r = check_new_folder(listed, c.picked);
    EXPECT_EQ(r ? r->string() : r.error(), c.result) << c.picked;
  }
}
