/*
 * Exercises the saved state of folder sync from the user id to the file and back. The id gives a
 * path in the data directory, a Config is written there as JSON text, and loading parses that text
 * strictly. The last test covers the state in memory, where files in flight become skipped ones.
 * The fixture redirects the data directory through the environment, which has to happen before a
 * path is asked for.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "commands/folders/state.hpp"
#include "fs_test_util.hpp"

using namespace sonvex;
using namespace sonvex::commands::folders;
namespace fs = std::filesystem;

namespace {

// An application whose data directory lies in a scratch directory.
class FolderStateTest : public ::testing::Test {
 protected:
  // The final 1 replaces an inherited value, so the tests don't write into the real data directory
  // of whoever runs them.
  void SetUp() override { ::setenv("XDG_DATA_HOME", m_home.path().c_str(), 1); }
  app::AppHandle app() { return app::AppHandle(m_ctx); }
  // Spelled out by hand instead of taken from state_file_path, so a change of the location on disk
  // fails the tests.
  fs::path sync_dir() const { return m_home / "app.sonvex.desktop/folder-sync"; }

 private:
  test::TempDir m_home;
  std::shared_ptr<app::AppContext> m_ctx = std::make_shared<app::AppContext>();
};

// Folders and map entries are given out of order on purpose: the folder list must keep its order,
// while the maps sort by key. The skipped size is 2^64-1, which a parser going through a double
// could not return exactly.
Config sample() {
  Config c;
  c.folders = {"/m/Z", "/m/A"};
  c.imported = {{"/m/Z/b.mp3", 2}, {"/m/Z/a.mp3", 1}};
  c.skipped = {{"/m/A/x.wav", 18446744073709551615ull}};
  c.tracks = {{"t2", "/m/Z/b.mp3"}, {"t1", "/m/Z/a.mp3"}};
  return c;
}

}  // namespace

// The id becomes a file name, so the characters '.' and '/' are refused and "../x" cannot name a
// file outside the directory. Only the characters are checked, not a length or grouping: a lone
// "-" passes, while "abcdefg" fails on its 'g'.
TEST_F(FolderStateTest, UserIdMustBeHexDigitsAndHyphens) {
  struct Case {
    const char* id;
    bool ok;
  } cases[] = {
      {"0123abcd-EF45", true}, {"-", true},      {"", false},           {"abc_def", false},
      {"a.b", false},          {"abc ", false},  {"caf\xc3\xa9", false}, {"../x", false},
      {"abcdefg", false},
  };
  for (const auto& c : cases) {
    auto p = state_file_path(app(), c.id);
    if (c.ok) {
      ASSERT_TRUE(p) << c.id << ": " << p.error();
      EXPECT_EQ(*p, sync_dir() / (std::string(c.id) + ".json"));
    } else {
      ASSERT_FALSE(p) << c.id;
      EXPECT_EQ(p.error(), "Invalid user");
    }
  }
  // Nothing has been saved at this point, so asking for the path is enough to create the
  // directory.
  EXPECT_TRUE(fs::is_directory(sync_dir()));
}

TEST_F(FolderStateTest, EmptyConfigIsSixLinesWithoutFinalLineBreak) {
  EXPECT_EQ(serialize_config(Config{}),
            "{\n"
            "  \"folders\": [],\n"
            "  \"imported\": {},\n"
            "  \"skipped\": {},\n"
            "  \"tracks\": {}\n"
            "}");
}

TEST_F(FolderStateTest, KeysAreWrittenInByteOrderAndEscaped) {
  Config c;
  c.folders = {"C:\\Music", "/m/\"q\"\n\x01\xc3\xa9"};
  c.imported = {{"b", 2}, {"a", 1}};
  // Made with python3: json.dumps({...}, indent=2, ensure_ascii=False).
  EXPECT_EQ(serialize_config(c),
            "{\n"
            "  \"folders\": [\n"
            "    \"C:\\\\Music\",\n"
            "    \"/m/\\\"q\\\"\\n\\u0001\xc3\xa9\"\n"
            "  ],\n"
            "  \"imported\": {\n"
            "    \"a\": 1,\n"
            "    \"b\": 2\n"
            "  },\n"
            "  \"skipped\": {},\n"
            "  \"tracks\": {}\n"
            "}");
}

TEST_F(FolderStateTest, ParseAcceptsTheWrittenFormAndDefaults) {
  const Config c = sample();
  EXPECT_EQ(parse_config(serialize_config(c)), c);

  // Leaves out "skipped" and "tracks", which default to empty, and adds white space at both ends.
  // The unknown key holds a nested value, so the parser has to step over a whole value to reach
  // the end, and a size of 0 is valid.
  auto minimal = parse_config(" \n{\"folders\":[\"/m\"],\"imported\":{\"/m/a.mp3\":0},\"extra\":{\"x\":[1,{}]}}\t\r\n");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->folders, std::vector<std::string>{"/m"});
  EXPECT_EQ(minimal->imported.at("/m/a.mp3"), 0u);
  EXPECT_TRUE(minimal->skipped.empty());
  EXPECT_TRUE(minimal->tracks.empty());
  // The unknown key is gone once written again.
  EXPECT_EQ(serialize_config(*minimal).find("extra"), std::string::npos);
}

// Strictness matters because a state that was half understood would lose entries at the next save.
// Of two sizes for one path, for example, one would have to be dropped silently, and
// 18446744073709551616 would wrap to 0 in 64 bits.
TEST_F(FolderStateTest, ParseRefusesAnythingElse) {
  const char* cases[] = {
      "",
      "   ",
      "null",
      "\"text\"",
      "17",
      "[]",
      "{\"folders\":[]}",                                           // no imported
      "{\"imported\":{}}",                                          // no folders
      "{\"folders\":[],\"folders\":[],\"imported\":{}}",            // a key twice
      "{\"folders\":[],\"imported\":{\"a\":1,\"a\":2}}",            // a path twice
      "{\"folders\":[],\"imported\":{}}x",                          // trailing text
      "{\"folders\":[],\"imported\":{}}{}",                         // a second value
      "{\"folders\":[],\"imported\":{\"a\":-1}}",                   // negative size
      "{\"folders\":[],\"imported\":{\"a\":1.5}}",                  // fractional size
      "{\"folders\":[],\"imported\":{\"a\":1e3}}",                  // not an integer literal
      "{\"folders\":[],\"imported\":{\"a\":18446744073709551616}}",  // above 2^64-1
      "{\"folders\":[1],\"imported\":{}}",                          // a path that is not text
      "{\"folders\":{},\"imported\":{}}",
      "{\"folders\":[],\"imported\":{},\"skipped\":[]}",
      "{\"folders\":[],\"imported\":{},\"tracks\":{\"t\":1}}",
      "{\"folders\":[\"\xff\"],\"imported\":{}}",                   // not UTF-8
      "\xEF\xBB\xBF{\"folders\":[],\"imported\":{}}",               // byte-order mark
      "{\"folders\":[],\"imported\":{},}",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_config(c)) << c;
}

// A missing file means that nothing was saved yet. Treating a damaged or unreadable one the same
// way would forget the known files, and the next save would overwrite what could still be
// recovered.
TEST_F(FolderStateTest, OnlyAMissingFileLoadsAsEmpty) {
  auto path = state_file_path(app(), "ab12");
  ASSERT_TRUE(path);
  auto missing = load_config(*path);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, Config{});

  // A damaged file is refused and left exactly as it is.
  const std::string damaged = "{\"folders\":[\"/m\"],\"imported\":{\"/m/a.mp3\":3}";
  // The text lacks its closing brace. The stream is a temporary, so it is flushed and closed at
  // the end of this statement, before the load reads the file.
  std::ofstream(*path, std::ios::binary) << damaged;
  auto r = load_config(*path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Folder sync couldn't start: its saved state " + path->string() +
                           " is damaged. Move that file aside to start again without it.");
  EXPECT_EQ(test::read_text(*path), damaged);

  // So is one that cannot be read.
  fs::remove(*path);
  // A directory in place of the file makes the read fail for root too, which removing read
  // permission would not.
  fs::create_directory(*path);
  r = load_config(*path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Folder sync couldn't start: its saved state " + path->string() +
                           " couldn't be read: Is a directory (os error 21)");
}

TEST_F(FolderStateTest, FailedSaveLeavesTheStateFileAndTheNextSaveReplacesIt) {
  const Config first = sample();
  ASSERT_TRUE(save_config(app(), "ab12", first));
  const fs::path file = sync_dir() / "ab12.json";
  EXPECT_EQ(test::read_text(file), serialize_config(first));
  // Lists the whole directory, so a leftover under whatever name shows up, not just a missing
  // state file.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sync_dir())) names.push_back(e.path().filename().string());
    return names;
  };
  EXPECT_EQ(listing(), std::vector<std::string>{"ab12.json"});

  // No file may grow past the current state's size, as on a full disk (a
  // limit that holds for root too).
  Config second = first;
  // The extra folder makes the second text longer than the first, so writing it must cross the
  // limit, which is exactly the first text's length.
  second.folders.push_back("/m/new");
  // Declared outside the block so the result outlives the limit, which must be gone before the
  // later save writes the longer text.
  Status failed;
  {
    const test::FileSizeLimit limit(serialize_config(first).size());
    failed = save_config(app(), "ab12", second);
  }
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "File too large (os error 27)");
  EXPECT_EQ(test::read_text(file), serialize_config(first));
  EXPECT_EQ(listing(), std::vector<std::string>{"ab12.json"});  // the temporary file went

  ASSERT_TRUE(save_config(app(), "ab12", second));
  EXPECT_EQ(test::read_text(file), serialize_config(second));

  // Saving checks the id as well, with the same message as state_file_path.
  EXPECT_EQ(save_config(app(), "ab_12", second).error(), "Invalid user");
}

// A path is known if it is either skipped or imported, and the comparison keeps case:
// "/m/song.mp3" is a different file from "/m/Song.mp3".
TEST_F(FolderStateTest, KnownIsExactTextAndMarkSkippedLeavesInFlight) {
  RunningSync s;
  s.config.skipped = {{"/m/Song.mp3", 4}};
  s.config.imported = {{"/m/old.mp3", 5}};
  EXPECT_TRUE(is_known(s.config, "/m/Song.mp3"));
  EXPECT_TRUE(is_known(s.config, "/m/old.mp3"));
  EXPECT_FALSE(is_known(s.config, "/m/song.mp3"));
  EXPECT_TRUE(is_known(s.config, "/m/\xff.mp3"));  // no exact text: never offered

  s.in_flight = {{"/m/a.mp3", {}}, {"/m/b.mp3", {}}};
  // One path for each outcome: a.mp3 leaves in_flight and is recorded with size 7, Song.mp3 was
  // not in flight and has its size 4 replaced by 9, and the name that isn't UTF-8 is not recorded.
  // b.mp3 isn't listed, so it stays in flight.
  mark_skipped(s, {{"/m/a.mp3", 7}, {"/m/Song.mp3", 9}, {"/m/\xff.mp3", 1}});
  ASSERT_EQ(s.in_flight.size(), 1u);
  EXPECT_EQ(s.in_flight.count("/m/b.mp3"), 1u);
  EXPECT_EQ(s.config.skipped, (std::map<std::string, std::uint64_t>{{"/m/Song.mp3", 9}, {"/m/a.mp3", 7}}));
}
