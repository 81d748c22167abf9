/*
 * Checks the key derivation, sealing and key agreement used for end-to-end encryption, mostly
 * against published vectors and values computed independently. The primitives come first: HKDF,
 * AES-GCM, the label texts and X25519. The key hierarchy test then combines them, deriving a
 * user's key pair from an account key and opening a recovery box with a key worked out elsewhere.
 * Label texts feed into derivation and authentication, so changing one byte of them changes the
 * results and leaves boxes sealed earlier impossible to open.
 */
#include <gtest/gtest.h>

#include "e2ee/crypto.hpp"
#include "test_util.hpp"

using namespace sonvex;
using namespace sonvex::e2ee;
using test::hex;
using test::unhex;

namespace {

// Copies however many bytes the text decodes to, without checking the length, so h must hold
// exactly 64 hex digits: more would write past the key.
Key32 key_from_hex(std::string_view h) {
  Bytes b = unhex(h);
  Key32 k;
  std::copy(b.begin(), b.end(), k.data());
  return k;
}

// Dereferences the parse result unchecked, so it is meant for literals known to be valid.
Uuid id(std::string_view s) { return *Uuid::parse(s); }

// Values from tests/vectors/e2ee_primitives.py (python3-cryptography).
constexpr std::string_view kUser = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";
constexpr std::string_view kKeyId = "a1b2c3d4-e5f6-4789-8abc-def012345678";

// The key is the bytes 00 to 1f with a fixed id. The expected values in the key hierarchy test
// were derived from exactly this account, so changing either breaks them.
AccountKey sample_account() {
  AccountKey a;
  for (int i = 0; i < 32; ++i) a.key[i] = static_cast<std::uint8_t>(i);
  a.key_id = id(kKeyId);
  return a;
}

}  // namespace

// The function returns 32 bytes, the size of one SHA-256 output, so only the first HKDF block is
// needed. That block does not depend on the requested length, which is why the longer outputs in
// the RFC can be compared by their first 32 bytes.
TEST(Hkdf, MatchesRfc5869FirstBlock) {
  struct Case {
    const char* name;
    Bytes ikm;
    std::optional<Bytes> salt;
    Bytes info;
    const char* okm32;
  };
  // Three runs of 80 bytes each: the salt is 60 to af, the info b0 to ff and the input key 00 to
  // 4f.
  Bytes salt2, info2, ikm2;
  for (int i = 0x60; i < 0xb0; ++i) salt2.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0xb0; i < 0x100; ++i) info2.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0x00; i < 0x50; ++i) ikm2.push_back(static_cast<std::uint8_t>(i));
  const Case cases[] = {
      {"A.1", Bytes(22, 0x0b), unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {"A.2", ikm2, salt2, info2, "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"},
      {"A.3", Bytes(22, 0x0b), Bytes{}, Bytes{}, "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const auto& c : cases) {
    // The view points into the salt held by the case, so nothing is copied. In A.3 the salt is
    // present but empty, which is not the same argument as an absent one.
    std::optional<ByteView> salt;
    if (c.salt) salt = ByteView(*c.salt);
    std::string info(c.info.begin(), c.info.end());
    EXPECT_EQ(hex(hkdf_sha256_32(c.ikm, salt, info)), c.okm32) << c.name;
  }
}

// HKDF uses the salt as an HMAC key, and HMAC fills a key shorter than its 64-byte block with
// zeros. No salt, an empty one and 32 zero bytes therefore all become the same block, and the
// result equals that of RFC case A.3.
TEST(Hkdf, AbsentEmptyAndZeroSaltAgree) {
  Bytes ikm(22, 0x0b);
  Bytes empty;
  Bytes zeros(32, 0);
  const std::string expected = "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d";
  EXPECT_EQ(hex(hkdf_sha256_32(ikm, std::nullopt, "")), expected);
  EXPECT_EQ(hex(hkdf_sha256_32(ikm, ByteView(empty), "")), expected);
  EXPECT_EQ(hex(hkdf_sha256_32(ikm, ByteView(zeros), "")), expected);
}

TEST(Hkdf, LongSaltIsHashedFirst) {
  Bytes ikm;
  for (int i = 0; i < 32; ++i) ikm.push_back(static_cast<std::uint8_t>(i));
  // 65 bytes is the shortest salt longer than the 64-byte HMAC block, the point from which HMAC
  // hashes the key before using it.
  Bytes salt65;
  for (int i = 0; i < 65; ++i) salt65.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(hex(hkdf_sha256_32(ikm, ByteView(salt65), "info")),
            "6eab997a5febf1ff14d73c456abf93782910667d71f598ca26db9c1d4bc310f5");
}

TEST(AesGcm, OpensMcGrewViegaTestCase16) {
  // "The Galois/Counter Mode of Operation", test case 16 (AES-256, 96-bit IV, AAD).
  Key32 k = key_from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  Bytes iv = unhex("cafebabefacedbaddecaf888");
  Bytes ct = unhex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662");
  Bytes tag = unhex("76fc6ece0f4e1768cddf8853bb2d551b");
  Bytes aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const std::string plain =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";

  // A box is the 12-byte nonce, then the ciphertext, then the 16-byte tag. Here that is 12 + 60 +
  // 16 = 88 bytes, and the order matters because opening finds the parts by position.
  Bytes box = iv;
  box.insert(box.end(), ct.begin(), ct.end());
  box.insert(box.end(), tag.begin(), tag.end());
  auto opened = aes_gcm_open(k, box, std::string(aad.begin(), aad.end()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(hex(*opened), plain);

  std::array<std::uint8_t, 12> nonce;
  std::copy(iv.begin(), iv.end(), nonce.begin());
  // Sealing with a given nonce makes the output repeatable, so it can be compared with the
  // published bytes. It takes the associated data as bytes, where opening takes it as text.
  EXPECT_EQ(hex(detail::aes_gcm_seal_with_nonce(k, nonce, unhex(plain), aad)), hex(box));
}

TEST(AesGcm, SealTwiceGivesDifferentBoxesThatBothOpen) {
  Key32 k = random_key32();
  Key32 payload = random_key32();
  // Key, payload and associated data are the same in both calls, so the boxes can differ only if
  // each call picks a fresh nonce. Reusing a nonce under one key would break the protection GCM
  // gives.
  SealedKey a = aes_gcm_seal(k, payload.span(), "aad");
  SealedKey b = aes_gcm_seal(k, payload.span(), "aad");
  EXPECT_NE(hex(a), hex(b));
  for (const auto& box : {a, b}) {
    auto p = aes_gcm_open(k, box, "aad");
    ASSERT_TRUE(p);
    EXPECT_EQ(hex(*p), hex(payload));
  }
}

TEST(AesGcm, EveryDamageGivesNothing) {
  Key32 k = random_key32();
  Key32 payload = random_key32();
  SealedKey box = aes_gcm_seal(k, payload.span(), "sonvex/aad");
  Bytes good(box.begin(), box.end());

  EXPECT_FALSE(aes_gcm_open(k, good, "sonvex/aae")) << "aad changed";
  EXPECT_FALSE(aes_gcm_open(random_key32(), good, "sonvex/aad")) << "wrong key";
  // The box is 12 + 32 + 16 = 60 bytes. The indexes are the first and last byte of each part: 0
  // and 11 for the nonce, 12 and 43 for the ciphertext, 44 and 59 for the tag.
  for (std::size_t i : {0u, 11u, 12u, 43u, 44u, 59u}) {
    Bytes bad = good;
    bad[i] ^= 0x01;
    EXPECT_FALSE(aes_gcm_open(k, bad, "sonvex/aad")) << "byte " << i;
  }
  // Short input must be refused without reading past its end. 59 bytes lack the last byte of the
  // tag, 27 are one fewer than nonce and tag need together, and the last view holds nothing.
  EXPECT_FALSE(aes_gcm_open(k, ByteView(good.data(), 59), "sonvex/aad"));
  EXPECT_FALSE(aes_gcm_open(k, ByteView(good.data(), 27), "sonvex/aad"));
  EXPECT_FALSE(aes_gcm_open(k, ByteView(), "sonvex/aad"));

  // A box of nonce and tag only opens to an empty plaintext.
  std::array<std::uint8_t, 12> nonce{};
  Bytes empty_box = detail::aes_gcm_seal_with_nonce(k, nonce, {}, as_bytes("x"));
  ASSERT_EQ(empty_box.size(), 28u);
  auto opened = aes_gcm_open(k, empty_box, "x");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Hex32, Digits) {
  std::array<std::uint8_t, 32> zeros{};
  EXPECT_EQ(hex32(zeros), std::string(64, '0'));
  std::array<std::uint8_t, 32> seq;
  for (int i = 0; i < 32; ++i) seq[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex32(seq), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

TEST(Labels, TextsAndLengths) {
  // The ids are given in lower case, upper case, braces and without hyphens on purpose: the labels
  // must show the canonical form whatever text an id was parsed from, or two clients could build
  // different labels for the same ids.
  const Uuid track = id("00112233-4455-4677-8899-aabbccddeeff");
  const Uuid file = id("FFEEDDCC-BBAA-4988-7766-554433221100");
  const Uuid key = id("{a1b2c3d4-e5f6-4789-8abc-def012345678}");
  const Uuid user = id("5f3c2a108e4b4c7d9a210b6e7f8d9c01");

  std::string fk = file_key_aad(track, file, key);
  EXPECT_EQ(fk,
            "sonvex/file-key/v1|00112233-4455-4677-8899-aabbccddeeff|ffeeddcc-bbaa-4988-7766-554433221100|"
            "a1b2c3d4-e5f6-4789-8abc-def012345678");
  EXPECT_EQ(fk.size(), 129u);
  EXPECT_EQ(file_key_aad(*Uuid::parse("00112233445546778899AABBCCDDEEFF"), file, key), fk);

  std::string ak = account_key_aad(user, key);
  EXPECT_EQ(ak, "sonvex/account-key/v1|5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01|a1b2c3d4-e5f6-4789-8abc-def012345678");
  EXPECT_EQ(ak.size(), 95u);

  // Fixed texts and prefixes, with the lengths of the full labels they start.
  struct Row {
    std::string_view text, expected;
    std::size_t full_length, ids;
  };
  const Row rows[] = {
      {labels::kX25519, "sonvex/x25519/v1|", 90, 2},
      {labels::kRecoveryKek, "sonvex/recovery-kek/v1", 22, 0},
      {labels::kAccountKey, "sonvex/account-key/v1|", 95, 2},
      {labels::kFileKey, "sonvex/file-key/v1|", 129, 3},
      {labels::kGrant, "sonvex/grant/v1|", 163, 4},
      {labels::kGrantKek, "sonvex/grant-kek/v1", 19, 0},
      {labels::kDeviceLink, "sonvex/device-link/v1|", 132, 3},
      {labels::kDeviceLinkKek, "sonvex/device-link-kek/v1", 25, 0},
      {labels::kDedupe, "sonvex/dedupe/v1|", 90, 2},
      {labels::kDedupeTagPrefix, "k1:", 67, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.text, r.expected);
    // ids of 36 characters joined by "|" after the prefix; the tag has 64 hex digits.
    std::size_t tail = r.ids == 0 ? (r.expected == "k1:" ? 64 : 0) : r.ids * 36 + (r.ids - 1);
    // For the file key label the prefix has 19 characters, and three ids with two bars between
    // them have 3 * 36 + 2 = 110, which makes 129. Labels without ids have no tail, so their own
    // length is the full length.
    EXPECT_EQ(r.text.size() + tail, r.full_length) << r.expected;
  }
}

TEST(X25519, Rfc7748Vectors) {
  // RFC 7748 section 6.1.
  Key32 alice = key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Key32 bob = key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(x25519_public_key(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  auto bob_pub = x25519_public_key(bob);
  EXPECT_EQ(hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto shared = x25519_shared_secret(alice, bob_pub);
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  // RFC 7748 section 5.2, first test vector (scalar and u-coordinate).
  Key32 scalar = key_from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  Bytes u = unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  auto out = x25519_shared_secret(scalar, std::span<const std::uint8_t, 32>(u.data(), 32));
  ASSERT_TRUE(out);
  EXPECT_EQ(hex(*out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

// Clamping makes every X25519 scalar a multiple of 8, which takes these points to zero. Such a
// secret would be the same for any private key, so the function must return nothing instead of 32
// zero bytes.
TEST(X25519, LowOrderPeerKeysGiveNoSharedSecret) {
  Key32 own = random_key32();
  // Points of small order: the result is all zeros whatever the scalar.
  const char* low_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* h : low_order) {
    Bytes p = unhex(h);
    EXPECT_FALSE(x25519_shared_secret(own, std::span<const std::uint8_t, 32>(p.data(), 32))) << h;
  }
}

TEST(KeyHierarchy, StaticSecretAndRecoveryWrapMatchIndependentDerivation) {
  AccountKey account = sample_account();
  const Uuid user = id(kUser);

  Key32 secret = x25519_secret_for(account, user);
  EXPECT_EQ(hex(secret), "144add6f6c52b4746027ddaecbd7c692bdcd33dc4d0fe81ad3e6f8e14cf0cbf0");
  EXPECT_EQ(hex(x25519_public_key(secret)), "83d03e2e09c3d4421599420e16ee26635cf949f4a6cb90fb52a18950daad528c");
  // Any text form of the user id gives the same pair; another user another one.
  EXPECT_EQ(hex(x25519_secret_for(account, id("5F42011A3839FD992FB6862F094DC39A"))), hex(secret));
  EXPECT_NE(hex(x25519_secret_for(account, id("5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c02"))), hex(secret));

  // Entropy and salt are fixed so that the wrapping key can be written down as a constant. Opening
  // the box with that constant and a label spelled out in full checks the derivation, the
  // associated data and the payload together, without calling the code that derived the key.
  std::array<std::uint8_t, 32> entropy;
  entropy.fill(0xA5);
  std::array<std::uint8_t, 32> salt;
  for (int i = 0; i < 32; ++i) salt[i] = static_cast<std::uint8_t>(100 + i);
  SealedKey box = wrap_account_key_for_recovery(account, user, entropy, salt);
  Key32 kek = key_from_hex("219d4f07aacef4fd132f46fc616720cc952cef9cff4cf60e123c001f76c05586");
  auto opened = aes_gcm_open(kek, box,
                             "sonvex/account-key/v1|5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01|"
                             "a1b2c3d4-e5f6-4789-8abc-def012345678");
  ASSERT_TRUE(opened);
  EXPECT_EQ(hex(*opened), hex(account.key));
}

// Reading a and s after the move is deliberate: a moved-from key must read as 32 zero bytes and a
// moved-from string must be empty, so that no second copy of the secret stays reachable through
// the old object.
TEST(SecureContainers, WipeOnMoveAndClear) {
  Key32 a = random_key32();
  Key32 b = std::move(a);
  EXPECT_EQ(hex(a), std::string(64, '0'));
  EXPECT_NE(hex(b), std::string(64, '0'));
  // The text is longer than the small buffer that common string implementations keep inside the
  // object, so the move concerns heap storage.
  SecureString s("secret text that is long enough for the heap");
  SecureString t = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(t.view(), "secret text that is long enough for the heap");
}
