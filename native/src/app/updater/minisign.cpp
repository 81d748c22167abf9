/*
 * Parses minisign key and signature files into fixed-size arrays and verifies them with OpenSSL.
 * The parsers check line prefixes and decoded lengths before they copy, so the verifiers work on
 * complete fields. verify_bytes and verify_file compare the key ids, then check the signature over
 * the package, then the global signature, and succeed only when all three hold.
 * verify_trusted_comment does the same without the package. Each failure comes back as a Status
 * with its sentence.
 */
#include "app/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/encoding.hpp"

namespace sonvex::app::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines, without their line ends ("\n" or "\r\n"); a last line
// without a line end counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into text, so a caller copies what it keeps. Blank lines are kept as empty
  // views, because the parsers find their fields by line position.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// sig must point to 64 bytes. False covers both a signature that does not match and a failure
// inside OpenSSL, so callers cannot tell them apart.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* sig, ByteView message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing. It also works only in one shot, so
  // the whole message must be in memory.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, message.data(), message.size()) == 1;
}

// Ids are plain data in both files, and a match alone proves nothing about the signer. Checking
// them first lets a wrong key be reported with both ids instead of as a failed signature.
Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (key.key_id == sig.key_id) return {};
  return fail("The update was signed with another key (" + key_id_text(sig.key_id) + ", expected " +
              key_id_text(key.key_id) + ").");
}

Status check_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // The signed bytes are the 64 of the signature followed directly by the comment's text, without
  // its "trusted comment: " prefix or line end.
  Bytes signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key, sig.global_signature.data(), signed_part)) {
    return fail("The update's signature is not valid: its trusted comment does not verify.");
  }
  return {};
}

Status bad_package() { return fail("The update's signature is not valid: the package does not match it."); }

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::uint64_t v = 0;
  // Starts from the last byte, which is the most significant: the bytes 01 02 followed by six
  // zeros give 0x0201, printed as "201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) v = (v << 8) | *it;
  // Sixteen hex digits for 64 bits and the terminating zero.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

Result<MinisignPublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  auto bad = [] { return fail("The updater's public key is not a minisign public key."); };
  // A comment line and the key; an empty line at the end is allowed.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return bad();
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!trim(lines[i]).empty()) return bad();
  }
  auto raw = base64_decode_strict(trim(lines[1]));
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the copies below rely on that length.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return bad();
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  auto bad = [] { return fail("The update's signature is not a minisign signature."); };
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return bad();
  // Lines after the fourth may only be blank.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trim(lines[i]).empty()) return bad();
  }
  auto raw = base64_decode_strict(trim(lines[1]));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E') return bad();
  MinisignSignature sig;
  // The second letter's case decides what was signed: "D" the file's hash, "d" the file itself.
  if ((*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return fail("The update's signature uses an unknown algorithm.");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // Not trimmed, unlike the base64 lines: the global signature covers these exact bytes, and
  // dropping a trailing space would make it fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode_strict(trim(lines[3]));
  if (!global || global->size() != 64) return bad();
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Status verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (auto st = check_key_id(key, sig); !st) return st;
  return check_global(key, sig);
}

Status verify_bytes(const MinisignPublicKey& key, const MinisignSignature& sig, ByteView message) {
  if (auto st = check_key_id(key, sig); !st) return st;
  if (sig.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int n = 0;
    // The digest must fill all 64 bytes, since the whole array is passed on as the signed message.
    if (EVP_Digest(message.data(), message.size(), digest.data(), &n, EVP_blake2b512(), nullptr) != 1 || n != 64) {
      return fail("The update's package could not be hashed.");
    }
    if (!ed25519_verify(key, sig.signature.data(), ByteView(digest.data(), digest.size()))) return bad_package();
  } else if (!ed25519_verify(key, sig.signature.data(), message)) {
    return bad_package();
  }
  return check_global(key, sig);
}

Status verify_file(const MinisignPublicKey& key, const MinisignSignature& sig, std::FILE* file) {
  if (auto st = check_key_id(key, sig); !st) return st;
  // The handle may stand anywhere, for example at the end after writing, so reading starts over.
  if (std::fseek(file, 0, SEEK_SET) != 0) return fail("The downloaded update could not be read back.");
  std::vector<std::uint8_t> buffer(1 << 16);
  if (!sig.prehashed) {
    // The legacy form signs the whole file, so it is verified in one piece.
    Bytes all;
    for (;;) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      // A short read means the end or an error; ferror tells them apart after the loop. A file of
      // exactly 65536 bytes takes a second read, which returns 0.
      if (n < buffer.size()) break;
    }
    if (std::ferror(file)) return fail("The downloaded update could not be read back.");
    return verify_bytes(key, sig, all);
  }
  // The prehashed form is hashed piece by piece, so memory use does not grow with the package.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
    return fail("The update's package could not be hashed.");
  }
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return fail("The update's package could not be hashed.");
    if (n < buffer.size()) break;
  }
  // Checked before the hash is used; otherwise a read error would be reported as a package that
  // does not match.
  if (std::ferror(file)) return fail("The downloaded update could not be read back.");
  std::array<std::uint8_t, 64> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != 64) {
    return fail("The update's package could not be hashed.");
  }
  if (!ed25519_verify(key, sig.signature.data(), ByteView(digest.data(), digest.size()))) return bad_package();
  return check_global(key, sig);
}

}  // namespace sonvex::app::updater
