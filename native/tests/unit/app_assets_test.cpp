/*
 * Checks the embedded site table against the exported files on disk, then a small table built here
 * whose entries can be altered. A request path goes through resolve to an entry, and the entry
 * through read to the decompressed bytes; serve does both and adds the content type. Expected
 * names, bytes and script hashes come from the export directory, outside the table. The export
 * must therefore be the one the table was made from, or the comparisons fail.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/assets.hpp"

using namespace sonvex;
using namespace sonvex::app;
namespace fs = std::filesystem;

namespace {

const fs::path kExport = SONVEX_UI_OUT_DIR;

std::string slurp(const fs::path& p) {
  // Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an
  // empty string, just like an empty file.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Every file of the export on disk, keyed by its table path.
std::map<std::string, fs::path> exported_files() {
  std::map<std::string, fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kExport)) {
    // generic_string writes '/' as the separator on each platform, and the added leading slash
    // makes the key match the table's form, such as "/home/index.html".
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), kExport).generic_string()] = e.path();
  }
  return out;
}

std::string resolved(const AssetTable& t, std::string_view request) {
  const AssetEntry* e = t.resolve(request);
  // The marker has no leading slash, so it cannot be mistaken for a table path.
  return e ? std::string(e->path) : "<none>";
}

// One script file of the export: the table's keys are checked against real names.
std::string some_chunk() {
  // The map is sorted by path, so the same export yields the same script each time. An export
  // without one gives an empty string, which callers should check for.
  for (const auto& [path, file] : exported_files()) {
    if (path.starts_with("/_next/static/chunks/") && path.ends_with(".js")) return path;
  }
  return "";
}

}  // namespace

TEST(EmbeddedSite, HoldsEveryExportedFileWithItsExactBytes) {
  const AssetTable table(embedded_site());
  const auto files = exported_files();
  // Without a minimum, an empty export and an empty table would agree and the loop below would
  // check nothing.
  ASSERT_GT(files.size(), 40u);
  // Equal counts, together with finding each file below, show that the table holds nothing beyond
  // the export.
  EXPECT_EQ(table.size(), files.size());
  for (const auto& [path, file] : files) {
    const AssetEntry* e = table.find(path);
    ASSERT_NE(e, nullptr) << path;
    auto body = table.read(*e);
    ASSERT_TRUE(body.ok()) << path << ": " << body.error();
    // The comparison sits inside EXPECT_TRUE so that a mismatch prints the path and not two whole
    // files.
    EXPECT_TRUE(text(*body) == slurp(file)) << path << " differs from the exported file";
  }
}

TEST(EmbeddedSite, ResolvesRequestPathsLikeTheWindowAsksForThem) {
  const AssetTable table(embedded_site());
  const std::string chunk = some_chunk();
  ASSERT_FALSE(chunk.empty());
  std::string encoded_chunk = chunk;  // "/_next/…" with its "_" and "/" written as escapes
  // The chunk begins "/_next/static/chunks/", so index 1 is the underscore. That replacement
  // lengthens the string, which is why the second position is searched for afterwards. The result
  // starts "/%5Fnext%2fstatic/", with one uppercase and one lowercase escape.
  encoded_chunk.replace(1, 1, "%5F");
  encoded_chunk.replace(encoded_chunk.find("/static"), 1, "%2f");

  // Query and fragment are cut off before the lookup. A path without a file of its own is tried
  // with ".html" and as a directory with "index.html"; "/404" shows the first form winning, since
  // "/404/index.html" is in the table too. Whatever matches nothing ends at the root page.
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/home/", "/home/index.html"},
      {"/home", "/home/index.html"},
      {"/sign-in/mfa/", "/sign-in/mfa/index.html"},
      {"/sign-in/mfa", "/sign-in/mfa/index.html"},
      {"/track/?id=3f0c6a52-0d4b-4a36-9b57-5b8f7c1a2e90", "/track/index.html"},
      {"/track?id=1#top", "/track/index.html"},
      {"/open/?share=xyz&p=1", "/open/index.html"},
      {"/home/index.txt", "/home/index.txt"},
      {"/404", "/404.html"},
      {chunk, chunk},
      {chunk + "?v=2", chunk},
      // Not in the table: the root page, never an error or the not-found page.
      {"/_next/static/chunks/0000missing.js", "/index.html"},
      {"/no/such/page/", "/index.html"},
      {"/home/extra", "/index.html"},
      {"/.html", "/index.html"},
      // Percent-encoded paths resolve to the file of the decoded path.
      {"/sign%2Din/mfa/", "/sign-in/mfa/index.html"},
      {"/%73ettings/", "/settings/index.html"},
      {"/sign-in%2Fforgot/", "/sign-in/forgot/index.html"},
      {"/index%2Ehtml", "/index.html"},
      {"/%68ome%2findex.txt", "/home/index.txt"},
      {encoded_chunk, chunk},
      // A broken escape stays as written and so matches nothing.
      {"/home%zz/", "/index.html"},
      {"/home%2", "/index.html"},
      {"/home%", "/index.html"},
      // Decoding makes no path climb out of the table: it is a map, not a directory.
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/home/..", "/index.html"},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(resolved(table, request), want) << request;
}

TEST(EmbeddedSite, EveryRouteOfThePageResolvesToItsOwnPage) {
  const AssetTable table(embedded_site());
  const char* routes[] = {"/home", "/dashboard", "/tracks", "/tracks/upload", "/track", "/playlists",
                          "/playlist", "/settings", "/profile", "/search", "/shares", "/analytics",
                          "/sign-in", "/sign-in/mfa", "/sign-in/forgot", "/sign-up", "/sign-up/check-email",
                          "/setup-username", "/encryption", "/user", "/open"};
  for (std::string route : routes) {
    // The plain, slashed and queried forms must all reach the route's own page. A route absent
    // from the export would fall back to "/index.html" and fail the comparison.
    for (const std::string& request : {route, route + "/", route + "/?id=1"}) {
      EXPECT_EQ(resolved(table, request), route + "/index.html") << request;
    }
    // find has no fallback, so a missing "index.txt" shows up as null here, where resolve would
    // hide it behind the root page.
    EXPECT_NE(table.find(route + "/index.txt"), nullptr) << route;
  }
}

TEST(EmbeddedSite, NotFoundPagesAreIdenticalAndStoredOnce) {
  const AssetTable table(embedded_site());
  const AssetEntry* a = table.find("/404.html");
  const AssetEntry* b = table.find("/404/index.html");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto x = table.read(*a);
  auto y = table.read(*b);
  ASSERT_TRUE(x.ok() && y.ok());
  EXPECT_EQ(*x, *y);
  // Equal offset and length mean that both entries point at the same stretch of the blob, which
  // equal contents alone would not prove.
  EXPECT_EQ(a->offset, b->offset);
  EXPECT_EQ(a->length, b->length);
}

TEST(EmbeddedSite, ScriptHashesMatchAnIndependentComputation) {
  // Python's hashlib and base64 over the export on disk.
  const std::string cmd = std::string("'") + SONVEX_PYTHON + "' -B '" + SONVEX_VECTORS_DIR +
                          "/script_hashes.py' '" + kExport.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> expected;
  char line[256];
  // fgets stores at most 255 characters and keeps the newline. The hashes are 53 characters long,
  // so a line fits whole and only its ending has to be stripped.
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    expected.push_back(s);
  }
  // A script that stops early could still have printed some lines, so its exit status is checked
  // before they are used.
  ASSERT_EQ(pclose(p), 0);
  ASSERT_FALSE(expected.empty());

  const AssetTable table(embedded_site());
  const auto hashes = table.script_hashes();
  ASSERT_EQ(hashes.size(), expected.size());
  // The comparison goes by index, so the two sides must also agree on the order of the hashes.
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i], expected[i]);
    EXPECT_EQ(hashes[i].size(), 53u);
  }
  EXPECT_TRUE(table.inline_script_hashes("/index.html").empty());
}

TEST(EmbeddedSite, ServesWithTheContentTypeOfTheFile) {
  const AssetTable table(embedded_site());
  auto page = table.serve("/sign-in/mfa/");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->path, "/sign-in/mfa/index.html");
  // The type comes from the file that was resolved, not from the request, which ends in a slash
  // and has no extension.
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(text(page->body), slurp(kExport / "sign-in/mfa/index.html"));

  auto chunk = table.serve(some_chunk());
  ASSERT_TRUE(chunk.ok());
  EXPECT_EQ(chunk->content_type, "text/javascript; charset=utf-8");
  auto payload = table.serve("/home/index.txt");
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload->content_type, "text/plain; charset=utf-8");
}

TEST(AssetContentType, FollowsTheExtension) {
  // Only the part after the last dot counts, whatever its case: "/a.js.map" is JSON and
  // "/404.HTML" is a page. Without a dot there is no extension, so "/js/file" gets the general
  // binary type, as does an unknown extension such as ".gz".
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/404.HTML", "text/html; charset=utf-8"},
      {"/_next/static/chunks/a.js", "text/javascript; charset=utf-8"},
      {"/_next/static/chunks/a.css", "text/css; charset=utf-8"},
      {"/home/index.txt", "text/plain; charset=utf-8"},
      {"/_next/static/media/Geist.woff2", "font/woff2"},
      {"/_next/static/media/Geist.woff", "font/woff"},
      {"/manifest.json", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/cover.png", "image/png"},
      {"/a.js.map", "application/json"},
      {"/README", "application/octet-stream"},
      {"/js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(asset_content_type(path), type) << path;
}

namespace {

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  // size goes in as the room available and comes back as the bytes written, so the buffer is cut
  // to it after the call.
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A small table built here, with libbrotli's encoder and the index builder.
struct SmallTable {
  // paths[i] and bodies[i] belong together. The empty body covers an entry that decompresses to
  // zero bytes.
  std::vector<std::string> paths{"/index.html", "/a.js", "/empty.txt"};
  std::vector<std::string> bodies{"<html>root</html>", "console.log(1)", ""};
  std::string blob;
  std::vector<AssetEntry> slots;
  PerfectHashIndex index;
  std::vector<std::string_view> hashes;

  SmallTable() {
    index = *build_perfect_hash(paths);
    slots.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string z = brotli(bodies[i]);
      // The entry goes where the index will look for its path, while the blob grows in the order
      // of paths. The offset is the blob's size before the append, so the two statements must stay
      // in this order.
      slots[index.slot_of[i]] = {paths[i], static_cast<std::uint32_t>(blob.size()),
                                 static_cast<std::uint32_t>(z.size()), static_cast<std::uint32_t>(bodies[i].size())};
      blob += z;
    }
  }
  AssetTableData data() const { return {index.key, index.displacements, slots, blob, hashes}; }
};

}  // namespace

TEST(AssetTable, LooksUpByExactPathOnly) {
  SmallTable t;
  const AssetTable table(t.data());
  for (std::size_t i = 0; i < t.paths.size(); ++i) {
    const AssetEntry* e = table.find(t.paths[i]);
    ASSERT_NE(e, nullptr) << t.paths[i];
    // Reading back the body ties the slot, offset and length together: an entry in the wrong slot,
    // or one pointing at another stretch, would give different text or none.
    EXPECT_EQ(text(*table.read(*e)), t.bodies[i]);
  }
  // Paths that hash to an occupied slot are still refused by the comparison.
  for (const char* miss : {"/index.htm", "/A.js", "a.js", "/a.js/", "", "/index.html\n"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
}

TEST(AssetTable, ReportsACorruptEntryInsteadOfServingIt) {
  SmallTable t;
  AssetTableData data = t.data();
  std::vector<AssetEntry> slots = t.slots;
  data.slots = slots;
  const AssetTable table(data);
  AssetEntry* root = nullptr;
  // Slots are ordered by the index and not by path, so the root entry has to be searched for by
  // name.
  for (auto& e : slots) {
    if (e.path == "/index.html") root = &e;
  }
  ASSERT_NE(root, nullptr);

  // Altered copies go straight to read, without a lookup. The page has 17 bytes, so the recorded
  // size is first 18 and then, after subtracting 2, 16: both too large and too small must be
  // caught.
  AssetEntry wrong_size = *root;
  wrong_size.size += 1;
  EXPECT_EQ(table.read(wrong_size).error(), "embedded asset /index.html is corrupt");
  wrong_size.size -= 2;
  EXPECT_EQ(table.read(wrong_size).error(), "embedded asset /index.html is corrupt");

  AssetEntry truncated = *root;
  // Dropping the last compressed byte leaves an unfinished stream while the recorded size stays
  // right, so the decoder has to notice the cut.
  truncated.length -= 1;
  EXPECT_EQ(table.read(truncated).error(), "embedded asset /index.html is corrupt");

  AssetEntry outside = *root;
  // An offset at the end of the blob leaves no room for the entry's bytes. This range error has
  // its own message, apart from the one for damaged contents.
  outside.offset = static_cast<std::uint32_t>(t.blob.size());
  EXPECT_EQ(table.read(outside).error(), "embedded asset /index.html lies outside the table");
}
