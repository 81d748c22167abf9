#pragma once
// Minisign public keys and signatures, verified with OpenSSL's Ed25519.
//
// Public-key file (two lines):
//   untrusted comment: <text>
//   base64( "Ed" ‖ key id (8) ‖ Ed25519 public key (32) )
//
// Signature file (four lines):
//   untrusted comment: <text>
//   base64( algorithm (2) ‖ key id (8) ‖ signature (64) )
//   trusted comment: <text>
//   base64( global signature (64) )
//
// algorithm "ED": the signature is over BLAKE2b-512(file) (prehashed, the
// default of current minisign); "Ed": over the file itself (legacy). The
// global signature is over signature (64) ‖ the trusted comment's text, so
// the comment cannot be changed either. Nothing here trusts the untrusted
// comments.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::app::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file.
Result<MinisignPublicKey> parse_public_key(std::string_view file_text);
// The text of a signature file.
Result<MinisignSignature> parse_signature(std::string_view file_text);

// The key id as minisign prints it: the id's bytes read as a little-endian
// number, in upper-case hex without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Reads the whole of `file` (from its start) and verifies the signature and
// the trusted comment against `key`. Fails with a sentence saying which part
// did not verify.
Status verify_file(const MinisignPublicKey& key, const MinisignSignature& sig, std::FILE* file);

// The same over bytes in memory.
Status verify_bytes(const MinisignPublicKey& key, const MinisignSignature& sig, ByteView message);

// Verifies the key id and the global signature only: that the trusted
// comment is the signer's, before anything it names is downloaded.
Status verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig);

}  // namespace sonvex::app::updater
