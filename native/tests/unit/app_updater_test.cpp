// The updater's pieces: minisign verification against signatures made by
// Debian's minisign (tests/data/minisign, see make-fixtures.sh there),
// semantic-version precedence as semver.org 2.0.0 gives it, the manifest,
// what a release's signature vouches for, the transport, and the staged
// replacement of a file.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/release.hpp"
#include "app/updater/updater.hpp"
#include "common/encoding.hpp"
#include "fs_test_util.hpp"
#include "loopback_http.hpp"
#include "platform/staged_file.hpp"

using namespace sonvex;
using namespace sonvex::app::updater;

namespace {

// Reads the file in binary into one string. A file that cannot be opened gives an empty string,
// since the stream is not checked here, and the failure then shows in whatever parses or compares
// the text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SONVEX_TEST_DATA_DIR) + "/minisign/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Verification works on bytes, while the fixtures come as strings. The iterator pair copies the
// whole string, zero bytes included.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// EXPECT and not ASSERT: gtest's ASSERT macros return without a value, so they do not compile in a
// helper that returns one.
MinisignPublicKey key(const std::string& name) {
  auto k = parse_public_key(fixture(name));
  EXPECT_TRUE(k) << k.error();
  return *k;
}

// Takes the signature's text and not a fixture's name, so that tests can pass text they have
// edited first.
MinisignSignature signature(const std::string& text) {
  auto s = parse_signature(text);
  EXPECT_TRUE(s) << s.error();
  return *s;
}

}  // namespace

TEST(Minisign, SignaturesOfMinisignVerifyAndEveryChangeIsRefused) {
  const std::string message = fixture("message.bin");
  std::string tampered = message;
  // Flips the lowest bit of the first byte: the length stays the same and one bit differs.
  tampered[0] ^= 1;
  // The trusted comment changed on its line: the file signature still holds,
  // the global one does not.
  std::string comment_changed = fixture("message.prehashed.sig");
  // The searched text is 12 characters long (6 + 1 + 5) and so is its replacement, so nothing else
  // on the line moves. If the fixture lost this text, find would return npos and replace would
  // throw.
  comment_changed.replace(comment_changed.find("sonvex 0.1.9"), 12, "sonvex 9.9.9");
  // Key B's public key under key A's id: the ids agree, the signature does not.
  MinisignPublicKey forged = key("b.pub");
  // With its own id this key would get the "signed with another key" answer, and the row could not
  // show that the signature itself is checked.
  forged.key_id = key("a.pub").key_id;

  struct Case {
    const char* what;
    MinisignPublicKey pub;
    std::string sig;
    std::string message;
    std::string error;  // empty: verifies
  };
  // Tampering is tried on both kinds because they sign different things: a legacy signature covers
  // the message itself, a prehashed one its BLAKE2b hash. The truncated row loses one byte at the
  // end, where the tampered ones differ at the start.
  const Case cases[] = {
      {"prehashed", key("a.pub"), fixture("message.prehashed.sig"), message, ""},
      {"legacy", key("a.pub"), fixture("message.legacy.sig"), message, ""},
      {"prehashed, tampered", key("a.pub"), fixture("message.prehashed.sig"), tampered,
       "The update's signature is not valid: the package does not match it."},
      {"legacy, tampered", key("a.pub"), fixture("message.legacy.sig"), tampered,
       "The update's signature is not valid: the package does not match it."},
      {"truncated", key("a.pub"), fixture("message.prehashed.sig"), message.substr(0, message.size() - 1),
       "The update's signature is not valid: the package does not match it."},
      {"trusted comment changed", key("a.pub"), comment_changed, message,
       "The update's signature is not valid: its trusted comment does not verify."},
      {"another key's id", forged, fixture("message.prehashed.sig"), message,
       "The update's signature is not valid: the package does not match it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sig = signature(c.sig);
    // The same message goes through both entry points, from memory and from an open file, and both
    // must give the same answer, down to the error text.
    auto in_memory = verify_bytes(c.pub, sig, bytes_of(c.message));
    test::TempDir dir;
    const auto path = dir / "package";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it. A
    // named one would still be open, perhaps with unwritten bytes, when fopen reads the file
    // below.
    std::ofstream(path, std::ios::binary) << c.message;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    auto from_file = verify_file(c.pub, sig, f);
    // verify_file works on a handle that the test opened, so the test closes it, before the checks
    // look at the result.
    std::fclose(f);
    for (const Status* st : {&in_memory, &from_file}) {
      if (c.error.empty()) {
        EXPECT_TRUE(*st) << st->error();
      } else {
        EXPECT_EQ(st->error(), c.error);
      }
    }
  }
}

TEST(Minisign, KeysAndSignaturesAreReadAsMinisignWritesThem) {
  // The key id as minisign prints it in the key file's comment.
  for (const char* name : {"a.pub", "b.pub"}) {
    const std::string pub = fixture(name);
    // "public key " is 11 characters long, so start is the first character of the id, which runs
    // to the end of the first line.
    const auto start = pub.find("public key ") + 11;
    EXPECT_EQ(key_id_text(key(name).key_id), pub.substr(start, pub.find('\n') - start)) << name;
  }
  // The flag comes from the parsed signature and not from the caller, so one verify call can serve
  // both kinds.
  EXPECT_TRUE(signature(fixture("message.prehashed.sig")).prehashed);
  EXPECT_FALSE(signature(fixture("message.legacy.sig")).prehashed);
  EXPECT_EQ(signature(fixture("message.legacy.sig")).trusted_comment, "sonvex 0.1.9");

  // Signed with B and checked against A. rfind with position 0 is a starts-with test: the message
  // must open with the signer's id, B's, and what follows it is left open.
  const auto other = verify_bytes(key("a.pub"), signature(fixture("message.by-b.sig")), bytes_of(fixture("message.bin")));
  EXPECT_EQ(other.error().rfind("The update was signed with another key (" + key_id_text(key("b.pub").key_id), 0), 0u)
      << other.error();

  std::string unknown_algorithm = fixture("message.prehashed.sig");
  {
    // "ED" -> "EX" inside the base64 of the second line.
    const auto start = unknown_algorithm.find('\n') + 1;
    // start is just past the first newline and end is the next one, so the pair encloses the
    // second line without its newline.
    const auto end = unknown_algorithm.find('\n', start);
    // The change is made on the decoded bytes because a base64 character carries 6 bits: the
    // second byte is spread over two characters and cannot be swapped in the text.
    auto raw = base64_decode_strict(unknown_algorithm.substr(start, end - start));
    ASSERT_TRUE(raw);
    (*raw)[1] = 'X';
    // The other lines stay as they were, so the refusal can be put down to the algorithm bytes.
    // The byte count is unchanged, hence the encoded length too.
    unknown_algorithm.replace(start, end - start, base64_encode(*raw));
  }
  // Parsing alone must refuse these, without a key or a message. The cut at 60 characters stands
  // for an incomplete download, and a well-formed signature with an unknown algorithm gets a
  // message of its own.
  const std::pair<std::string, std::string> bad_signatures[] = {
      {"", "The update's signature is not a minisign signature."},
      {"hello\nworld\n", "The update's signature is not a minisign signature."},
      {fixture("message.prehashed.sig").substr(0, 60), "The update's signature is not a minisign signature."},
      {unknown_algorithm, "The update's signature uses an unknown algorithm."},
  };
  for (const auto& [text, error] : bad_signatures) {
    EXPECT_EQ(parse_signature(text).error(), error) << text;
  }
  // The base64 here is well formed, but four characters with one padding sign hold two bytes, too
  // few for an algorithm, an id and a key.
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nRWQ=\n"));
  // A signature file also has a comment line followed by base64, so the shape of the text is not
  // enough to make it a key.
  EXPECT_FALSE(parse_public_key(fixture("message.prehashed.sig")));
}

TEST(SemVer, PrecedenceAsSemverOrgOrdersIt) {
  // In increasing order; the first run is semver.org's own example (11).
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0", "2.1.0", "2.1.1"};
  // Compares neighbours: 11 versions give 10 pairs, and i + 1 stays below the size so that the
  // last entry is not read past.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]);
    auto b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    // The swapped call must change sign, which a compare that answered "less" for unequal versions
    // in general would fail.
    EXPECT_GT(compare(*b, *a), 0);
  }
  // Parts compare as numbers: as text, 0.1.10 would come before 0.1.9, because '1' sorts before
  // '9'.
  const std::pair<const char*, const char*> cases[] = {{"0.1.8", "0.1.9"}, {"0.1.9", "0.1.10"}, {"0.1.10", "0.2.0"}};
  for (auto [lo, hi] : cases) EXPECT_LT(compare(*parse_semver(lo), *parse_semver(hi)), 0) << lo;
  // Build metadata is accepted by the parser but has no weight in the order, so the two are equal.
  EXPECT_EQ(compare(*parse_semver("0.1.8+build.5"), *parse_semver("0.1.8")), 0);
  // Among these are leading zeros, in the main numbers and in a numeric pre-release part ("01"),
  // an empty part after '-' or '+', a "v" in front and an underscore, which identifiers may not
  // contain.
  for (const char* bad : {"", "0.1", "0.1.8.1", "01.1.8", "0.1.08", "0.1.8-", "0.1.8-01", "v0.1.9", "0.1.8+", "a.b.c",
                          "0.1.8-al_pha"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(Manifest, ThePackageOfThisPlatformOrTheTopLevelOne) {
  const std::string sig = fixture("message.prehashed.sig");
  // The Windows entry comes with a signature that is no minisign text, and the manifest must still
  // parse for Linux. The Linux signature is wrapped in base64 once more, around the whole
  // signature file.
  const app::json platforms = {
      {"version", "0.1.9"},
      {"notes", "Fixes"},
      {"pub_date", "2025-01-02T03:04:05Z"},
      {"platforms",
       {{"windows-x86_64", {{"url", "https://h/setup.exe"}, {"signature", "x"}}},
        {"linux-x86_64", {{"url", "https://h/sonvex"}, {"signature", base64_encode(as_bytes(sig))}}}}}};
  auto m = parse_manifest(platforms.dump(), "linux-x86_64");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version.text, "0.1.9");
  EXPECT_EQ(m->url, "https://h/sonvex");
  EXPECT_EQ(m->signature, sig);  // the base64 form is read as the file's text
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2025-01-02T03:04:05Z");

  // No platforms here, so url and signature are taken from the top level. The signature is plain
  // text this time and must come out the same as the wrapped one. Notes and date are left out,
  // which is no error.
  const app::json top = {{"version", "0.2.0"}, {"url", "https://h/any"}, {"signature", sig}};
  auto t = parse_manifest(top.dump(), "linux-x86_64");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->url, "https://h/any");
  EXPECT_EQ(t->signature, sig);

  // The rows go from the outside in: JSON at all, an object, a version, a version that parses, an
  // entry for the platform, a complete entry. The last two differ in that a missing platform is
  // told apart from a broken entry.
  const std::pair<std::string, std::string> bad[] = {
      {"not json", "The update manifest is not valid: it is not JSON."},
      {"[]", "The update manifest is not valid: it is not a JSON object."},
      {R"({"url":"u","signature":"s"})", "The update manifest is not valid: it names no version."},
      {R"({"version":"latest","url":"u","signature":"s"})",
       "The update manifest is not valid: its version \"latest\" is not a semantic version."},
      {R"({"version":"0.1.9","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "The update manifest has no package for linux-x86_64."},
      {R"({"version":"0.1.9","platforms":{"linux-x86_64":{"url":"u"}}})",
       "The update manifest is not valid: the package for linux-x86_64 has no signature."},
  };
  for (const auto& [body, error] : bad) EXPECT_EQ(parse_manifest(body, "linux-x86_64").error(), error) << body;
}

TEST(Release, TheTrustedCommentNamesTheVersionAndTheFile) {
  // In a row with a null version, file is null as well and error is compared. In the accepted rows
  // it is error that is null.
  struct Case {
    const char* comment;
    const char* version;  // nullptr: refused with `error`
    const char* file;
    const char* error;
  };
  // Fields are separated by tabs, so a file name may contain spaces. A field's name must match
  // whole ("versions" is not "version"), and its value is not trimmed: the space in "version:
  // 0.1.9" reaches the version parser and is refused there. A field given twice is refused rather
  // than decided by position.
  const Case cases[] = {
      {"timestamp:1735786800\tfile:sonvex-0.1.9\tversion:0.1.9", "0.1.9", "sonvex-0.1.9", nullptr},
      // Any order; fields without a colon and other names are ignored.
      {"version:1.0.0-rc.1\thashed\tchannel:beta\tfile:Sonvex 1.0.0.AppImage", "1.0.0-rc.1",
       "Sonvex 1.0.0.AppImage", nullptr},
      // minisign's own default comment, and an older free-text one.
      {"timestamp:1735786800\tfile:sonvex-0.1.9\thashed", nullptr, nullptr,
       "The update's signature names no version."},
      {"sonvex 0.1.9", nullptr, nullptr, "The update's signature names no version."},
      {"", nullptr, nullptr, "The update's signature names no version."},
      {"versions:0.1.9\tfile:sonvex", nullptr, nullptr, "The update's signature names no version."},
      {"version:0.1.9", nullptr, nullptr, "The update's signature names no file."},
      {"version:0.1.9\tfile:", nullptr, nullptr, "The update's signature names no file."},
      {"version:v0.1.9\tfile:sonvex", nullptr, nullptr,
       "The update's signature names the version \"v0.1.9\", which is not a semantic version."},
      {"version: 0.1.9\tfile:sonvex", nullptr, nullptr,
       "The update's signature names the version \" 0.1.9\", which is not a semantic version."},
      {"version:0.1.9\tfile:sonvex\tversion:0.2.0", nullptr, nullptr,
       "The update's signature names more than one version."},
      {"file:a\tversion:0.1.9\tfile:b", nullptr, nullptr, "The update's signature names more than one file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto r = read_signed_release(c.comment);
    // Refused rows must leave the loop here, because the comparisons below would read their null
    // version and file.
    if (c.version == nullptr) {
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version.text, c.version);
    EXPECT_EQ(r->file, c.file);
  }

  const std::pair<const char*, const char*> names[] = {
      {"https://h/downloads/desktop/sonvex-0.1.9", "sonvex-0.1.9"},
      {"https://h/sonvex-0.1.9?token=abc#x", "sonvex-0.1.9"},
      {"https://h/dir/", ""},
      {"https://h", ""},
  };
  for (auto [url, name] : names) EXPECT_EQ(package_file_name(url), name) << url;
}

TEST(Release, OnlyTheSignedVersionAndFileOfTheManifestAndOnlyNewerOnes) {
  struct Case {
    const char* what;
    std::string sig;
    const char* version;  // the manifest's
    const char* url;      // the manifest's package
    const char* current;  // the running program's
    std::string error;    // empty: may be installed
  };
  // "version:0.1.9" is 13 characters, as is its replacement. The signature bytes are kept, so they
  // no longer fit the comment.
  std::string changed = fixture("release.sig");
  changed.replace(changed.find("version:0.1.9"), 13, "version:0.2.0");
  // The manifest's version must match the signed one as text: 0.1.9+rebuilt is refused though it
  // ranks equal to 0.1.9. Newness goes by precedence: 0.1.9 is newer than 0.1.9-rc.2 but not than
  // 0.1.9+local. In the last row, manifest and edited comment agree on 0.2.0 and the file name
  // fits, so the comment's own signature is what refuses it.
  const Case cases[] = {
      {"as released", fixture("release.sig"), "0.1.9", "https://h/desktop/sonvex-0.1.9", "0.1.8", ""},
      {"the package's address with a query", fixture("release.sig"), "0.1.9", "https://h/sonvex-0.1.9?t=1", "0.1.8",
       ""},
      {"from a pre-release", fixture("release.sig"), "0.1.9", "https://h/sonvex-0.1.9", "0.1.9-rc.2", ""},
      // An older signed build offered under a newer manifest version.
      {"older build, newer manifest", fixture("release.older.sig"), "0.1.9", "https://h/sonvex-0.1.9", "0.1.8",
       "The update's signature is for version 0.1.7, not for 0.1.9."},
      {"older build, its own version", fixture("release.older.sig"), "0.1.7", "https://h/sonvex-0.1.7", "0.1.8",
       "The update's version 0.1.7 is not newer than the running version 0.1.8."},
      {"the running version", fixture("release.sig"), "0.1.9", "https://h/sonvex-0.1.9", "0.1.9",
       "The update's version 0.1.9 is not newer than the running version 0.1.9."},
      {"the running version, other build metadata", fixture("release.sig"), "0.1.9", "https://h/sonvex-0.1.9",
       "0.1.9+local", "The update's version 0.1.9 is not newer than the running version 0.1.9+local."},
      {"the manifest's version with build metadata", fixture("release.sig"), "0.1.9+rebuilt",
       "https://h/sonvex-0.1.9", "0.1.8", "The update's signature is for version 0.1.9, not for 0.1.9+rebuilt."},
      {"minisign's default comment", fixture("release.default-comment.sig"), "0.1.9", "https://h/message.bin",
       "0.1.8", "The update's signature names no version."},
      {"another platform's package", fixture("release.other-file.sig"), "0.1.9", "https://h/sonvex-0.1.9", "0.1.8",
       "The update's signature is for the file sonvex-0.1.9-aarch64, not for sonvex-0.1.9."},
      {"a manifest pointing elsewhere", fixture("release.sig"), "0.1.9", "https://h/sonvex-0.1.9/", "0.1.8",
       "The update's signature is for the file sonvex-0.1.9, not for the package's address."},
      {"a changed comment", changed, "0.2.0", "https://h/sonvex-0.1.9", "0.1.8",
       "The update's signature is not valid: its trusted comment does not verify."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateManifest m;
    m.version = *parse_semver(c.version);
    m.url = c.url;
    // No package bytes are passed, so this decision can be taken before a download. That the
    // package matches the signature is a separate check, done by verify_bytes and verify_file.
    const auto st = check_release(m, signature(c.sig), key("a.pub"), *parse_semver(c.current));
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      EXPECT_EQ(st.error(), c.error);
    }
  }
  UpdateManifest m;
  m.version = *parse_semver("0.1.9");
  m.url = "https://h/sonvex-0.1.9";
  // The release would pass with key A. The message names the signer's id first and the expected
  // one second.
  EXPECT_EQ(check_release(m, signature(fixture("release.sig")), key("b.pub"), *parse_semver("0.1.8")).error(),
            "The update was signed with another key (" + key_id_text(key("a.pub").key_id) + ", expected " +
                key_id_text(key("b.pub").key_id) + ").");
}

TEST(Updater, RefusesPlainHttpAndWhatTheSignatureDoesNotVouchFor) {
  // A loopback server that would serve a good manifest and package over
  // plain http; nothing may be asked of it.
  const std::string package = fixture("message.bin");
  test::LoopbackHttpServer srv([&](const test::LoopbackHttpServer::Request& r) -> std::optional<std::string> {
    if (r.target == "/latest.json") {
      const app::json manifest = {{"version", "0.1.9"},
                                  {"platforms",
                                   {{std::string(build_target()),
                                     {{"url", "http://127.0.0.1/sonvex-0.1.9"},
                                      {"signature", fixture("release.sig")}}}}}};
      return test::LoopbackHttpServer::answer(200, manifest.dump(), "Content-Type: application/json\r\n");
    }
    return test::LoopbackHttpServer::answer(200, package);
  });
  test::TempDir dir;
  UpdaterSettings settings;
  settings.endpoints = {srv.url("/latest.json")};
  // The setting holds the base64 of the whole key file, comment line included, and not just the
  // key line inside it.
  settings.pubkey_base64 = base64_encode(as_bytes(fixture("a.pub")));
  settings.current_version = "0.1.8";
  settings.target = std::string(build_target());
  settings.program = dir / "sonvex";
  // The installed program in this test. Its content and the number of files beside it are checked
  // at the end.
  std::ofstream(settings.program) << "old";

  auto checked = check_for_update(settings);
  EXPECT_EQ(checked.error(), "Couldn't check for updates: the URL's protocol is not allowed");

  // Filled by hand, because the check above fails and yields no manifest to install from.
  UpdateManifest update;
  update.version = *parse_semver("0.1.9");
  update.signature = fixture("release.sig");
  // In the first row the signed file name matches the address, so the release is accepted and the
  // refusal comes from the transport. In the second the name differs, and the message shows that
  // the transport was not reached.
  const std::pair<std::string, std::string> installs[] = {
      {srv.url("/sonvex-0.1.9"), "Couldn't download the update: the URL's protocol is not allowed"},
      // The release is refused before anything is downloaded.
      {srv.url("/sonvex-0.1.7"),
       "The update's signature is for the file sonvex-0.1.9, not for sonvex-0.1.7. The update was not installed."},
  };
  for (const auto& [url, error] : installs) {
    SCOPED_TRACE(url);
    update.url = url;
    EXPECT_EQ(download_and_install(settings, update, {}).error(), error);
  }
  // Now the file name in the address fits the manifest, but the signature was made for 0.1.7, so
  // the version is what fails.
  update.signature = fixture("release.older.sig");
  update.url = srv.url("/sonvex-0.1.9");
  EXPECT_EQ(download_and_install(settings, update, {}).error(),
            "The update's signature is for version 0.1.7, not for 0.1.9. The update was not installed.");

  // The addresses above do point at this server, so an empty list shows that the refusals came
  // before a request was sent.
  EXPECT_TRUE(srv.requests().empty());
  // The one entry is the program itself. A staged or partly downloaded file left behind would make
  // it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  std::ifstream in(settings.program);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

namespace {

// A loopback HTTPS server for the name updates.test with a throw-away
// self-signed certificate (its PEM is the CA file to trust), answering every
// connection with `answer`.
class TlsServer {
 public:
  // Does the whole setup before it returns: the CA file is written and the socket listens, so a
  // client may connect at once, even before the thread reaches accept.
  TlsServer(const std::filesystem::path& ca_file, std::string answer) : m_answer(std::move(answer)) {
    // A client that stops reading makes the rest of the answer a write to a
    // closed connection.
    std::signal(SIGPIPE, SIG_IGN);
    m_key = EVP_EC_gen("P-256");
    m_cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the one that has extensions.
    X509_set_version(m_cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(m_cert), 1);
    // Valid from an hour ago until a day from now, so a small step of the clock does not make the
    // certificate invalid.
    X509_gmtime_adj(X509_getm_notBefore(m_cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(m_cert), 86400);
    X509_set_pubkey(m_cert, m_key);
    X509_NAME* name = X509_get_subject_name(m_cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("updates.test"), -1,
                               -1, 0);
    // Issuer and subject are the same name, and the certificate is signed with its own key below,
    // which makes it self-signed.
    X509_set_issuer_name(m_cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, m_cert, m_cert, nullptr, nullptr, 0);
    // Clients check the host name against the subject alternative name, and CA:TRUE lets the same
    // certificate serve as the trusted root.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:updates.test"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      // X509_add_ext stores a copy, so the extension is still ours to free. Position -1 appends
      // it.
      X509_add_ext(m_cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes last, since the signature covers the fields and extensions set above. A later
    // change would make it invalid.
    X509_sign(m_cert, m_key, EVP_sha256());
    FILE* f = std::fopen(ca_file.c_str(), "w");
    PEM_write_X509(f, m_cert);
    std::fclose(f);

    m_ssl = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to certificate and key, so the destructor frees the
    // members as well as the context.
    SSL_CTX_use_certificate(m_ssl, m_cert);
    SSL_CTX_use_PrivateKey(m_ssl, m_key);
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which asks the system for a free one. getsockname
    // then tells which it was, so that test runs side by side do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 4);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Started last, because serve reads the listening socket, the context and the answer without a
    // lock. They are not changed after this point.
    m_thread = std::thread([this] { serve(); });
  }
  // Shutting the listening socket down wakes a blocked accept, which then fails and ends serve.
  // The descriptor is closed after the join, so the thread cannot call accept on a number that has
  // been given to something else.
  ~TlsServer() {
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
    SSL_CTX_free(m_ssl);
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
  }
  int port() const { return m_port; }

 private:
  // Serves one connection after another and returns when accept fails. The request is read but not
  // looked at: whatever is asked for gets the same answer.
  void serve() {
    for (;;) {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(m_ssl);
      SSL_set_fd(ssl, fd);
      // After a failed handshake the connection is just cleaned up, and the loop goes on to the
      // next client.
      if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[4096];
        // The blank line ends the request's head. It is searched for in all that has arrived so
        // far, because it may be split between two reads. An early end of the connection leaves
        // the loop too.
        while (head.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        // The client may stop reading before the end; that is no error here.
        (void)SSL_write(ssl, m_answer.data(), static_cast<int>(m_answer.size()));
        SSL_shutdown(ssl);
      }
      // SSL_set_fd does not hand over the descriptor, so freeing the session leaves it open and it
      // needs its own close.
      SSL_free(ssl);
      ::close(fd);
    }
  }

  std::string m_answer;
  EVP_PKEY* m_key = nullptr;
  X509* m_cert = nullptr;
  SSL_CTX* m_ssl = nullptr;
  int m_listen = -1;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace

TEST(Updater, AManifestOfMoreThan256KiBIsRefused) {
  test::TempDir dir;
  // A manifest that offers nothing newer, with notes of 300 KiB: read whole,
  // it would answer that there is no update.
  const app::json manifest = {{"version", "0.1.8"},
                              {"notes", std::string(300 * 1024, 'n')},
                              {"platforms", {{std::string(build_target()), {{"url", "https://h/s"}, {"signature", "x"}}}}}};
  // Kept in a variable because the header needs its exact length. The notes alone are 307200
  // bytes, above the limit of 262144.
  const std::string body = manifest.dump();
  // Declared after dir, so it is destroyed first and its thread has ended before the directory
  // goes.
  TlsServer srv(dir / "ca.pem", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  UpdaterSettings settings;
  const std::string host = "updates.test:" + std::to_string(srv.port());
  settings.endpoints = {"https://" + host + "/latest.json"};
  settings.network.ca_file = (dir / "ca.pem").string();
  // Reads as name and port, then the address and port to connect to instead. The URL keeps the
  // name updates.test, which the certificate is issued for, and no DNS entry is needed.
  settings.network.connect_to = {host + ":127.0.0.1:" + std::to_string(srv.port())};
  settings.pubkey_base64 = base64_encode(as_bytes(fixture("a.pub")));
  settings.current_version = "0.1.8";
  settings.target = std::string(build_target());
  settings.program = dir / "sonvex";
  auto checked = check_for_update(settings);
  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // there is an update. An answer of "no update" here would mean that the oversized manifest was
  // read whole.
  ASSERT_FALSE(checked) << "answered " << (checked->has_value() ? "an update" : "no update");
  EXPECT_EQ(checked.error(), "Couldn't check for updates: the update manifest is larger than 256 KiB");
}

TEST(StagedFile, ReplacesTheTargetInOneStepOrLeavesItAlone) {
  test::TempDir dir;
  const auto target = dir / "sonvex";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0751);
  // Counts the directory's entries, the target among them, so 1 means that nothing lies beside it.
  auto count = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };
  // Opens the path anew on each call, so it sees the file that now bears the name and not one that
  // was replaced.
  auto read = [&] {
    std::ifstream in(target);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  {
    // Lives in a block of its own so that its destructor runs without a commit.
    auto staged = platform::StagedFile::create_beside(target);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->write(as_bytes("new, never committed")));
    // The staged file lies in the target's own directory. A rename within one file system can swap
    // it in as one step.
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(read(), "old");
  }
  // The destructor has removed the uncommitted file.
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(read(), "old");

  auto staged = platform::StagedFile::create_beside(target);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->write(as_bytes("new")));
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(read(), "new");
  EXPECT_EQ(count(), 1);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. 0751 is an unusual mode, so
  // finding it again shows that it was carried over from the old file and is not a default.
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  // A missing directory is reported as an error and not created.
  EXPECT_FALSE(platform::StagedFile::create_beside(dir / "no-such-dir" / "sonvex"));
}
