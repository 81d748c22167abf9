// Positional reads and the replacing write of the platform file layer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fs_test_util.hpp"
#include "platform/file_system.hpp"

namespace {

using sonvex::Bytes;
using sonvex::test::read_text;
using sonvex::test::write_text;
using sonvex::test::TempDir;
namespace platform = sonvex::platform;

// Built from the whole range of bytes, so a zero byte in the data is kept and shows up in a
// comparison.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A range that starts at or past the end is an empty success, not an error, and one that runs over
// the end is cut: offset 7 with length 100 gives the last three of the ten bytes.
TEST(ReadFileRange, GivesWhatTheFileHoldsOfTheRange) {
  TempDir dir;
  const auto path = dir / "f";
  write_text(path, "0123456789");
  struct Case {
    std::uint64_t offset, length;
    std::string want;
  };
  // Offset 4 plus this length wraps around to 3, so an end worked out by plain addition would lie
  // before the start. The read still has to give the six bytes from offset 4 on.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  for (const Case& c : {Case{0, 10, "0123456789"}, Case{3, 4, "3456"}, Case{7, 100, "789"}, Case{10, 5, ""},
                        Case{50, 5, ""}, Case{2, 0, ""}, Case{4, huge, "456789"}}) {
    auto got = platform::read_file_range(path, c.offset, c.length);
    ASSERT_TRUE(got) << c.offset << "+" << c.length << ": " << got.error();
    EXPECT_EQ(text(*got), c.want) << c.offset << "+" << c.length;
  }
}

// The errors are compared as whole strings, so both the wording and the error number are part of
// what callers see.
TEST(ReadFileRange, FailsWithTheSystemsText) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d");
  sonvex::test::write_file(dir / "f", 4);
  struct Case {
    std::filesystem::path path;
    std::uint64_t offset;
    std::string want;
  };
  // One more than the largest off_t fits the unsigned parameter but would turn negative as an
  // off_t. It has to fail as an invalid argument, unlike offset 50 in the test above, which is
  // merely past the end and gives nothing.
  const auto past_off_t = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) + 1;
  for (const Case& c : {Case{dir / "missing", 0, "No such file or directory (os error 2)"},
                        Case{dir / "d", 0, "Is a directory (os error 21)"},
                        Case{dir / "f", past_off_t, "Invalid argument (os error 22)"}}) {
    auto got = platform::read_file_range(c.path, c.offset, 1);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.want) << c.path;
  }
}

// read_at fills the caller's buffer and returns a count, read_range returns bytes of its own, and
// both have to agree on each row. The offsets jump forwards and back on one open file, so no
// result may depend on where the read before it ended.
TEST(RandomAccessFile, ReadsAnyRangeOfTheFileItOpened) {
  TempDir dir;
  const auto path = dir / "f";
  write_text(path, "0123456789");
  auto file = platform::RandomAccessFile::open(path);
  ASSERT_TRUE(file) << file.error();
  // The file opened is the one read, whatever its path names later: a file
  // renamed over it, then nothing at all.
  write_text(dir / "other", "abcdefghij");
  // The rename swaps the directory entry only. The open descriptor keeps the first file alive, so
  // digits and not letters have to come back in both passes of the loop.
  std::filesystem::rename(dir / "other", path);
  for (bool removed : {false, true}) {
    if (removed) std::filesystem::remove(path);
    struct Case {
      std::uint64_t offset;
      std::size_t room;
      std::string want;
    };
    for (const Case& c : {Case{0, 10, "0123456789"}, Case{3, 4, "3456"}, Case{7, 100, "789"}, Case{10, 5, ""},
                          Case{50, 5, ""}, Case{2, 0, ""}}) {
      // The filler 0xee is no digit, so a count larger than what was really read shows up as a
      // wrong string.
      std::vector<std::uint8_t> buf(c.room, 0xee);
      auto got = file->read_at(c.offset, buf);
      ASSERT_TRUE(got) << c.offset << ": " << got.error();
      // Only the bytes counted by the result are compared: at offset 7 with room for 100 the count
      // is 3 and the other 97 bytes are not looked at.
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got)), c.want) << c.offset;
      auto range = file->read_range(c.offset, c.room);
      ASSERT_TRUE(range) << c.offset << ": " << range.error();
      EXPECT_EQ(text(*range), c.want) << c.offset;
    }
  }
  const auto past_off_t = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) + 1;
  std::uint8_t one[1];
  auto refused = file->read_at(past_off_t, one);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
}

// Several buffers are filled as one run of bytes: each in turn, empty ones
// skipped, the last ones left as they were where the file ends.
TEST(RandomAccessFile, ReadsIntoSeveralBuffersInTurn) {
  TempDir dir;
  const auto path = dir / "f";
  write_text(path, "0123456789");
  auto file = platform::RandomAccessFile::open(path);
  ASSERT_TRUE(file) << file.error();
  struct Case {
    std::uint64_t offset;
    std::vector<std::size_t> rooms;
    std::vector<std::string> want;  // per buffer, '.' where it was left alone
  };
  // In the third row four bytes are left from offset 6: the first buffer takes three, the second
  // takes the 9 and keeps two dots, the third keeps both of its dots, and the count is 4. An empty
  // list of buffers is a success that reads nothing.
  const Case cases[] = {
      {0, {3, 3, 4}, {"012", "345", "6789"}},
      {2, {4, 0, 3}, {"2345", "", "678"}},
      {6, {3, 3, 2}, {"678", "9..", ".."}},
      {10, {2, 2}, {"..", ".."}},
      {1, {20}, {"123456789..........."}},
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint8_t>> bufs;
    // The file holds no dot, so bytes the read left alone can be told from those it wrote.
    for (std::size_t room : c.rooms) bufs.emplace_back(room, '.');
    // The spans borrow the storage of the inner vectors, so none of those may be resized or
    // destroyed before the comparison below.
    std::vector<std::span<std::uint8_t>> spans(bufs.begin(), bufs.end());
    auto got = file->read_at(c.offset, spans);
    ASSERT_TRUE(got) << c.offset << ": " << got.error();
    std::size_t filled = 0;
    for (std::size_t i = 0; i < bufs.size(); ++i) {
      EXPECT_EQ(std::string(bufs[i].begin(), bufs[i].end()), c.want[i]) << c.offset << " buffer " << i;
      // The expected count is taken from the table itself, as the characters that are not dots: 3
      // + 1 + 0 = 4 for the row at offset 6.
      filled += c.want[i].size() - static_cast<std::size_t>(std::count(c.want[i].begin(), c.want[i].end(), '.'));
    }
    EXPECT_EQ(*got, filled) << c.offset;
  }
  std::uint8_t one[1];
  // A vector holding one span selects the overload for several buffers, which has to check the
  // offset just as the one for a single buffer does.
  const std::vector<std::span<std::uint8_t>> single{std::span(one)};
  auto past = file->read_at(static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) + 1, single);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "Invalid argument (os error 22)");
  // One buffer more than the limit, all over the same byte. The call is refused as a whole, not
  // cut to the limit, so a caller with a longer list has to split it.
  const std::vector<std::span<std::uint8_t>> many(platform::RandomAccessFile::kMaxReadBuffers + 1, std::span(one));
  auto refused = file->read_at(0, many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
}

// A directory gives the system's own text and a FIFO gives kNotRegularFile, so a caller can tell
// the two apart.
TEST(RandomAccessFile, OpensRegularFilesOnly) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d");
  // Nothing has the other end open, so an opening that waited for a writer would hang here instead
  // of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::string want;
  };
  for (const Case& c : {Case{dir / "missing", "No such file or directory (os error 2)"},
                        Case{dir / "d", "Is a directory (os error 21)"},
                        Case{dir / "fifo", std::string(platform::kNotRegularFile)}}) {
    auto got = platform::RandomAccessFile::open(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.want) << c.path;
  }
}

// size() gives the size asked for, not one rounded up to whole pages: 4095 stays 4095.
TEST(PageAlignedBuffer, StartsOnAPageAndHoldsItsSize) {
  // The last two are mapped on their own.
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{65552},
                           std::size_t{1} << 20, std::size_t{2} << 20, (std::size_t{2} << 20) + 5000}) {
    const platform::PageAlignedBuffer b(size);
    // The check is against 4096 whatever the page size of the system, so where pages are larger it
    // shows alignment to 4096 only.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 4096, 0u) << size;
    EXPECT_EQ(b.size(), size);
    // Every byte is the buffer's own (the address sanitizer would see one past it).
    std::fill_n(b.data(), size, std::uint8_t{0x5a});
    EXPECT_EQ(b.data()[size - 1], 0x5a);
  }
}

// Names in `dir` other than those given.
std::vector<std::string> names_besides(const std::filesystem::path& dir, std::set<std::string> known) {
  // Only the directory's own entries are listed, not what lies below them, and in no fixed order.
  // The callers compare with an empty list, so the order does not matter and a leftover appears by
  // name in the failure.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!known.count(e.path().filename().string())) out.push_back(e.path().filename().string());
  }
  return out;
}

// lstat describes a link itself, not what it names. The mask drops the bits for the file type and
// keeps the permissions with setuid, setgid and sticky, so 0100600 becomes 0600. If lstat fails,
// the test is marked as failed and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The parts share one directory and build on each other: state.json from the first part is among
// the known names in the second and is replaced once more in the third.
TEST(WriteFileReplacing, ReplacesTheTargetOrLeavesItWithoutLeftovers) {
  TempDir dir;
  const auto target = dir / "state.json";
  // The first call finds no target and the second finds one; both have to succeed.
  ASSERT_TRUE(platform::write_file_replacing(target, "old"));
  ASSERT_TRUE(platform::write_file_replacing(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  // Only the owner may read and write. A file created in the ordinary way under a umask of 022
  // would have 0644 here.
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_EQ(names_besides(dir.path(), {"state.json"}), std::vector<std::string>{});

  // The rename refused (the target is a non-empty directory): the target
  // stays as it was and the temporary file goes.
  const auto occupied = dir / "occupied";
  std::filesystem::create_directories(occupied / "x");
  auto refused = platform::write_file_replacing(occupied, "bytes");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(occupied / "x"));
  // Both entries the test made itself are allowed for, so any other name would be a temporary file
  // left by the failed call.
  EXPECT_EQ(names_besides(dir.path(), {"state.json", "occupied"}), std::vector<std::string>{});

  // A link planted where the old fixed temporary name was is not written
  // through.
  const auto outside = dir / "outside";
  sonvex::test::write_file(outside, 3);
  std::filesystem::create_symlink(outside, dir / "state.json.tmp");
  ASSERT_TRUE(platform::write_file_replacing(target, "newer"));
  // Three x are what write_file put there; had the link been written through, this would read
  // "newer".
  EXPECT_EQ(read_text(outside), "xxx");
  EXPECT_EQ(read_text(target), "newer");
}

// Each success is a pair of the open writer and the path it made. Both files get the same
// directory, stem and suffix while the first is still open, so only the generated part can keep
// the names apart.
TEST(FileWriterCreateUnique, MakesANewPrivateFileEachTime) {
  TempDir dir;
  auto a = platform::FileWriter::create_unique(dir.path(), "track", ".part");
  auto b = platform::FileWriter::create_unique(dir.path(), "track", ".part");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->second, b->second);
  for (const auto* made : {&a->second, &b->second}) {
    const std::string name = made->filename().string();
    // The length is fixed: 6 for the stem with its dot, 12 for the generated part and 5 for the
    // suffix, 23 in all.
    EXPECT_EQ(name.size(), std::string("track.").size() + 12 + std::string(".part").size()) << name;
    // A search from position 0 backwards can match only at the start, so any name that does not
    // begin with the stem gives npos.
    EXPECT_EQ(name.rfind("track.", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ".part") << name;
    EXPECT_EQ(mode_of(*made), 0600) << name;
  }
  // Write and close are checked separately, since some file systems report a failed write only at
  // close.
  ASSERT_TRUE(a->first.write(sonvex::as_bytes(std::string_view("abc"))));
  ASSERT_TRUE(a->first.close());
  EXPECT_EQ(read_text(a->second), "abc");

  // The directory has to exist already; create_unique does not make it.
  auto missing = platform::FileWriter::create_unique(dir / "gone", "track", ".part");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A FIFO with no writer would block open(2) and read(2) for good; other
// kinds of file are refused as well.
TEST(Reads, RefuseWhatIsNotARegularFileWithoutBlocking) {
  TempDir dir;
  const auto fifo = dir / "manifest.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "d");
  const std::string not_regular(platform::kNotRegularFile);
  struct Case {
    std::filesystem::path path;
    std::string want;
  };
  // Each row goes through all three reading functions. Reading /dev/zero to its end would never
  // finish, so the kind of file has to be checked before the reading starts.
  for (const Case& c : {Case{fifo, not_regular}, Case{"/dev/zero", not_regular},
                        Case{dir / "d", "Is a directory (os error 21)"}}) {
    auto whole = platform::read_file(c.path);
    ASSERT_FALSE(whole) << c.path;
    EXPECT_EQ(whole.error(), c.want) << c.path;
    auto maybe = platform::read_file_if_exists(c.path);
    ASSERT_FALSE(maybe) << c.path;
    EXPECT_EQ(maybe.error(), c.want) << c.path;
    // The device could deliver sixteen bytes at once, so this refusal comes from the kind of file
    // and not from a lack of data.
    auto range = platform::read_file_range(c.path, 0, 16);
    ASSERT_FALSE(range) << c.path;
    EXPECT_EQ(range.error(), c.want) << c.path;
  }
  // Only a missing file reads as none.
  auto none = platform::read_file_if_exists(dir / "missing");
  // There are two layers: the outer result says the call worked, the inner optional says there was
  // no file.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(Reads, RefuseALinkWhenToldNotToFollowIt) {
  TempDir dir;
  sonvex::test::write_file(dir / "real", 4);
  std::filesystem::create_symlink(dir / "real", dir / "link");
  auto followed = platform::read_file(dir / "link");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(text(*followed), "xxxx");
  // Links are followed unless the caller says otherwise. With NoFollow the link itself is the
  // obstacle, not the file behind it, which the last line reads in the same mode.
  auto refused = platform::read_file(dir / "link", platform::Links::NoFollow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(platform::read_file(dir / "real", platform::Links::NoFollow));
}

// A file reached through a linked directory is refused as well, wherever
// the link sits on the way; a link at the end is described, not followed.
TEST(Reads, FollowNoLinkAnywhereWhenToldSo) {
  TempDir dir;
  sonvex::test::write_file(dir / "real/sub/a.mp3", 3);
  std::filesystem::create_symlink(dir / "real", dir / "linked");
  // The target is relative and so is resolved from real, where the link sits: real/near leads to
  // real/sub. The link above is absolute, so both forms are covered.
  std::filesystem::create_symlink("sub", dir / "real/near");
  std::filesystem::create_symlink(dir / "real/sub/a.mp3", dir / "real/sub/b.mp3");
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  struct Case {
    std::filesystem::path path;
    std::string read;  // empty: read
    // Looked at only where metadata is expected to succeed; the empty braces in the other rows are
    // fillers.
    platform::FileKind kind;
  } cases[] = {
      {dir / "real/sub/a.mp3", "", platform::FileKind::Regular},
      {dir.path().string() + "//real/./sub/a.mp3", "", platform::FileKind::Regular},
      {dir / "real/sub/b.mp3", loop, platform::FileKind::Symlink},
      {dir / "linked/sub/a.mp3", loop, {}},
      {dir / "real/near/a.mp3", loop, {}},
      {dir / "real/sub/a.mp3/x", "Not a directory (os error 20)", {}},
      {dir / "real/none/a.mp3", "No such file or directory (os error 2)", {}},
  };
  for (const auto& c : cases) {
    auto bytes = platform::read_file(c.path, platform::Links::NoFollowAnywhere);
    // Success is turned into an empty string, so one comparison covers both outcomes and an
    // unexpected error prints its text.
    EXPECT_EQ(bytes ? std::string() : bytes.error(), c.read) << c.path;
    auto info = platform::metadata(c.path, platform::Links::NoFollowAnywhere);
    // For b.mp3 the two calls differ: reading a link at the end is refused, while its metadata is
    // given. With a link further up the path both are refused.
    if (c.read.empty() || c.kind == platform::FileKind::Symlink) {
      ASSERT_TRUE(info) << c.path << ": " << info.error();
      EXPECT_EQ(info->kind, c.kind) << c.path;
    } else {
      ASSERT_FALSE(info) << c.path;
      EXPECT_EQ(info.error(), c.read) << c.path;
    }
  }
  // What the other modes see of the same paths.
  EXPECT_EQ(platform::metadata(dir / "real/sub/b.mp3", platform::Links::NoFollow)->kind, platform::FileKind::Symlink);
  EXPECT_EQ(platform::metadata(dir / "real/sub/b.mp3")->kind, platform::FileKind::Regular);
  // NoFollow concerns the last component only, so the linked directory is passed through and the
  // file at the end is described. NoFollowAnywhere refused this same path above.
  EXPECT_EQ(platform::metadata(dir / "linked/sub/a.mp3", platform::Links::NoFollow)->kind, platform::FileKind::Regular);
}

TEST(Directories, AreCreatedAndNarrowedToTheUser) {
  TempDir dir;
  const auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(platform::create_directories(deep));
  // Every level that was made has to be closed to others, not just the last one.
  for (const auto& p : {dir / "a", dir / "a" / "b", deep}) EXPECT_EQ(mode_of(p), 0700) << p;
  ASSERT_TRUE(platform::create_directories(deep));  // existing: fine

  // An existing directory keeps its mode with create_directories and loses
  // group and other access with create_private_directory.
  const auto open_dir = dir / "open";
  // The mode is set by chmod afterwards, since the one a new directory starts with depends on the
  // umask of the process.
  std::filesystem::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  ASSERT_TRUE(platform::create_directories(open_dir));
  EXPECT_EQ(mode_of(open_dir), 0755);
  ASSERT_TRUE(platform::create_private_directory(open_dir));
  EXPECT_EQ(mode_of(open_dir), 0700);
  // Neither level exists yet, so create_private_directory has to make the missing parent too.
  ASSERT_TRUE(platform::create_private_directory(dir / "fresh" / "x"));
  EXPECT_EQ(mode_of(dir / "fresh" / "x"), 0700);

  sonvex::test::write_file(dir / "file", 1);
  // A regular file in the middle of the path cannot be passed through, and the system's error for
  // that comes back.
  auto blocked = platform::create_directories(dir / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(Directory, RemovesEntriesButNeverWhatALinkNames) {
  TempDir dir;
  sonvex::test::write_file(dir / "outside" / "keep", 2);
  sonvex::test::write_file(dir / "inside" / "old.tmp", 2);
  std::filesystem::create_symlink(dir / "outside" / "keep", dir / "inside" / "link.tmp");
  auto d = platform::Directory::open(dir / "inside");
  ASSERT_TRUE(d);
  // The calls take names inside the opened directory, and nothing is asked of them afterwards; the
  // state of the two directories is the evidence. The missing name must not disturb anything.
  d->remove_quietly("old.tmp");
  d->remove_quietly("link.tmp");
  d->remove_quietly("missing");
  // A link left behind would count as an entry, so this shows that the link itself was removed.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "inside"));
  EXPECT_EQ(read_text(dir / "outside" / "keep"), "xx");
}

}  // namespace
