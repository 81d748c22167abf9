/*
 * Checks the two sealed containers that carry keys between devices: a grant, which brings a file
 * key to a recipient, and a link box, which brings the account key to a newly linked device. Fixed
 * vectors from another implementation prove that both can be opened, and tables of near-miss
 * inputs prove that a failure ends in the same NoKey error. Sealing uses fresh random values, so
 * sealed grants are tested by opening them again and not against fixed bytes. The associated data
 * and the link code are compared as exact strings, because both sides must build them identically.
 */
#include <gtest/gtest.h>

#include "e2ee/device_link.hpp"
#include "e2ee/grants.hpp"
#include "test_util.hpp"

using namespace sonvex;
using namespace sonvex::e2ee;
using test::hex;
using test::unhex;

namespace {

// Values from tests/vectors/key_grants_and_links.py (python3-cryptography).
constexpr std::string_view kTrack = "0c9a3f4e-7b21-4d5e-8f60-1a2b3c4d5e6f";
constexpr std::string_view kFile = "f1e2d3c4-b5a6-4978-8a9b-0c1d2e3f4a5b";
constexpr std::string_view kUser = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";
constexpr std::string_view kKeyId = "a1b2c3d4-e5f6-4789-8abc-def012345678";
constexpr std::string_view kRequest = "3d8e6a1b-2c4f-4e7a-9b0d-5f6a7b8c9d0e";
constexpr std::string_view kOther = "00000000-0000-4000-8000-000000000001";

constexpr std::string_view kGrantRecipientSecret = "40430e5dc3fb9c6910ede88eff891576d53863a0c6c2fd65c6d3fb1d9638ce8a";
constexpr std::string_view kGrantFileKey = "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf";
constexpr std::string_view kGrant =
    "493e82fc74464a59268817623d2053c5eb8e2cc4a988b4fee179ec6b010d531d000102030405060708090a0b60a1fa731f479f2f3c90"
    "164f14ba96a7c2a247dfa1cca71327af03525d3135549c91e26df57eb430b359bb367a30a26e";

constexpr std::string_view kLinkOwnSecret = "101cfdb54c034714e2c43d871995fc8e7db441be7f9ff8ae8f74f9586494d27f";
constexpr std::string_view kLinkSecret = "30353e9d9d43f544dda1f575b5b2c6f4a4906776b81419ef36bf2433a179223d";
constexpr std::string_view kLinkAccountKey = "707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f";
constexpr std::string_view kLinkBox =
    "392d174a38b3b1beafaf1fe824870841c5fa531bc6eafdb6402c124664488c1c000102030405060708090a0b0e322d580c28a2784ae6"
    "7a1159fae96bfb21d6f661fcf31c1185b7c247542191b1cc1b4e757e1100d6367428b454156f";

// Public keys whose X25519 shared value is all zeros; python3-cryptography
// refuses every one of them (same script).
constexpr std::string_view kLowOrder[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
};

// Dereferences the parse result unchecked, so pass it text that is known to parse.
Uuid id(std::string_view s) { return *Uuid::parse(s); }

// The hex must decode to exactly 32 bytes: the copy writes as many bytes as it decodes, and a
// shorter string would leave the rest of the key unset by this helper.
Key32 key(std::string_view h) {
  Bytes b = unhex(h);
  Key32 k;
  std::copy(b.begin(), b.end(), k.data());
  return k;
}

// Same rule as key(), for public keys, which are plain arrays here and not Key32.
std::array<std::uint8_t, 32> point(std::string_view h) {
  Bytes b = unhex(h);
  std::array<std::uint8_t, 32> p{};
  std::copy(b.begin(), b.end(), p.begin());
  return p;
}

// get_if gives null when the variant holds a key, so an unexpected success counts as false just as
// another error kind does.
bool is_no_key(const std::variant<Key32, E2eeError>& r) {
  auto* e = std::get_if<E2eeError>(&r);
  return e != nullptr && *e == E2eeError::Kind::NoKey;
}

}  // namespace

// The vector was sealed elsewhere, so this catches a mistake that sealing and opening share, which
// a round trip through this code alone would miss.
TEST(KeyGrant, OpensAGrantSealedByAnIndependentImplementation) {
  auto r = unwrap_key_grant(unhex(kGrant), key(kGrantRecipientSecret), id(kTrack), id(kFile), id(kUser), id(kKeyId));
  ASSERT_TRUE(std::holds_alternative<Key32>(r));
  EXPECT_EQ(hex(std::get<Key32>(r)), kGrantFileKey);
}

TEST(KeyGrant, EveryWrongInputIsNoKey) {
  const Bytes good = unhex(kGrant);
  Bytes flipped = good;
  // Byte 70 lies beyond the first 32 bytes, which hold the ephemeral public key. The key agreement
  // therefore still works on good input, and the damage has to be caught when the sealed part is
  // opened.
  flipped[70] ^= 0x01;
  Bytes short_grant(good.begin(), good.end() - 1);
  Bytes long_grant = good;
  long_grant.push_back(0);
  struct Case {
    const char* name;
    Bytes grant;
    std::string_view secret, track, file, user, key_id;
  };
  // Each row departs from the good grant in one respect, so a failure points at one check. The
  // wrong secret is itself a well-formed key, borrowed from the link vectors. A grant is exactly
  // 92 bytes, and the rows with 91 and 93 show that neither a short nor a long one is tolerated.
  const Case cases[] = {
      {"other track", good, kGrantRecipientSecret, kOther, kFile, kUser, kKeyId},
      {"other file", good, kGrantRecipientSecret, kTrack, kOther, kUser, kKeyId},
      {"other user", good, kGrantRecipientSecret, kTrack, kFile, kOther, kKeyId},
      {"other key id", good, kGrantRecipientSecret, kTrack, kFile, kUser, kOther},
      {"other secret", good, kLinkOwnSecret, kTrack, kFile, kUser, kKeyId},
      {"damaged", flipped, kGrantRecipientSecret, kTrack, kFile, kUser, kKeyId},
      {"91 bytes", short_grant, kGrantRecipientSecret, kTrack, kFile, kUser, kKeyId},
      {"93 bytes", long_grant, kGrantRecipientSecret, kTrack, kFile, kUser, kKeyId},
      {"empty", Bytes{}, kGrantRecipientSecret, kTrack, kFile, kUser, kKeyId},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_no_key(unwrap_key_grant(c.grant, key(c.secret), id(c.track), id(c.file), id(c.user), id(c.key_id))))
        << c.name;
  }
}

// X25519 ignores the top bit of the last byte and reduces modulo 2^255 - 19, so the same few
// points have several spellings. The table's entry ending in 80 after zeros equals the all-zero
// one, and edff…7f is the prime itself and reduces to zero. A check against one spelling would let
// the others through.
TEST(KeyGrant, LowOrderEphemeralKeyIsNoKey) {
  for (auto p : kLowOrder) {
    Bytes grant = unhex(kGrant);
    Bytes low = unhex(p);
    // The ephemeral public key is the first 32 bytes of a grant; the rest stays as in the good
    // vector.
    std::copy(low.begin(), low.end(), grant.begin());
    EXPECT_TRUE(is_no_key(
        unwrap_key_grant(grant, key(kGrantRecipientSecret), id(kTrack), id(kFile), id(kUser), id(kKeyId))))
        << p;
  }
}

// The sending side has to refuse these points too: with an all-zero shared value, the sealing key
// would not depend on the recipient's secret. Refusal is an empty optional, not an error value.
TEST(KeyGrant, NoGrantIsSealedToALowOrderKey) {
  for (auto p : kLowOrder) {
    EXPECT_FALSE(seal_key_grant(key(kGrantFileKey), point(p), id(kTrack), id(kFile), id(kUser), id(kKeyId)).has_value())
        << p;
  }
}

// Both grants carry the same file key to the same recipient, so a difference can come only from
// the random values drawn for each seal.
TEST(KeyGrant, SealedGrantsDifferAndBothOpen) {
  const Key32 recipient = key(kGrantRecipientSecret);
  const auto recipient_public = x25519_public_key(recipient);
  // Ids given in upper case seal the same associated data as their canonical form.
  const Uuid upper_track = *Uuid::parse("0C9A3F4E-7B21-4D5E-8F60-1A2B3C4D5E6F");
  auto a = seal_key_grant(key(kGrantFileKey), recipient_public, upper_track, id(kFile), id(kUser), id(kKeyId));
  auto b = seal_key_grant(key(kGrantFileKey), recipient_public, id(kTrack), id(kFile), id(kUser), id(kKeyId));
  ASSERT_TRUE(a && b);
  // Compares the first 32 bytes, the ephemeral public keys. Equal ones would mean that a key pair
  // was used twice.
  EXPECT_NE(hex(ByteView(a->data(), 32)), hex(ByteView(b->data(), 32)));
  // The list holds pointers to the grants inside the two optionals, so both go through the same
  // opening steps with lower-case ids.
  for (const auto* g : {&*a, &*b}) {
    auto r = unwrap_key_grant(*g, recipient, id(kTrack), id(kFile), id(kUser), id(kKeyId));
    ASSERT_TRUE(std::holds_alternative<Key32>(r));
    EXPECT_EQ(hex(std::get<Key32>(r)), kGrantFileKey);
  }
}

// The track id is given in upper case without dashes, yet has to appear in lower case with dashes.
// The length is 15 characters of prefix plus four times a bar and a 36-character id: 15 + 4 * 37 =
// 163.
TEST(KeyGrant, AssociatedDataIsCanonical) {
  const std::string aad = grant_aad(*Uuid::parse("0C9A3F4E7B214D5E8F601A2B3C4D5E6F"), id(kFile), id(kUser), id(kKeyId));
  EXPECT_EQ(aad, "sonvex/grant/v1|0c9a3f4e-7b21-4d5e-8f60-1a2b3c4d5e6f|f1e2d3c4-b5a6-4978-8a9b-0c1d2e3f4a5b|"
                 "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01|a1b2c3d4-e5f6-4789-8abc-def012345678");
  EXPECT_EQ(aad.size(), 163u);
}

// Opening takes two secrets, the device's own and the one from the link code. The result pairs the
// unwrapped key with the key id, ready to be stored.
TEST(DeviceLinkBox, OpensABoxSealedByAnIndependentImplementation) {
  auto r = unwrap_linked_account_key(unhex(kLinkBox), key(kLinkOwnSecret), key(kLinkSecret), id(kUser), id(kRequest),
                                     id(kKeyId));
  ASSERT_TRUE(std::holds_alternative<AccountKey>(r));
  EXPECT_EQ(hex(std::get<AccountKey>(r).key), kLinkAccountKey);
  EXPECT_EQ(std::get<AccountKey>(r).key_id.to_string(), kKeyId);
}

TEST(DeviceLinkBox, EveryWrongInputIsNoKey) {
  const Bytes good = unhex(kLinkBox);
  Bytes low_order = good;
  // Zeroes the sender's public key at the front of the box, which is the first entry of kLowOrder.
  std::fill(low_order.begin(), low_order.begin() + 32, 0);
  struct Case {
    const char* name;
    Bytes box;
    std::string_view own, link, user, request, key_id;
  };
  // As with grants, one input is wrong per row. The first two rows show that neither secret opens
  // the box without the other.
  const Case cases[] = {
      {"other link secret", good, kLinkOwnSecret, kGrantFileKey, kUser, kRequest, kKeyId},
      {"other own secret", good, kGrantRecipientSecret, kLinkSecret, kUser, kRequest, kKeyId},
      {"other user", good, kLinkOwnSecret, kLinkSecret, kOther, kRequest, kKeyId},
      {"other request", good, kLinkOwnSecret, kLinkSecret, kUser, kOther, kKeyId},
      {"other key id", good, kLinkOwnSecret, kLinkSecret, kUser, kRequest, kOther},
      {"91 bytes", Bytes(good.begin(), good.end() - 1), kLinkOwnSecret, kLinkSecret, kUser, kRequest, kKeyId},
      {"low-order sender", low_order, kLinkOwnSecret, kLinkSecret, kUser, kRequest, kKeyId},
  };
  for (const auto& c : cases) {
    auto r = unwrap_linked_account_key(c.box, key(c.own), key(c.link), id(c.user), id(c.request), id(c.key_id));
    auto* e = std::get_if<E2eeError>(&r);
    EXPECT_TRUE(e != nullptr && *e == E2eeError::Kind::NoKey) << c.name;
  }
}

// The code is the prefix with its version, the request id, the public key and the link secret,
// parted by colons: 14 + 36 + 1 + 64 + 1 + 64 = 180 characters. The associated data holds three
// ids of 36 characters, each after a bar, which leaves 21 of its 132 for the prefix.
TEST(DeviceLinkBox, LinkCodeCarriesTheIdKeyAndSecret) {
  const auto pub = point("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");  // RFC 7748 6.1
  const std::string code = link_code(id(kRequest), pub, key(kLinkSecret));
  EXPECT_EQ(code, "sonvex-link:1:3d8e6a1b-2c4f-4e7a-9b0d-5f6a7b8c9d0e:"
                  "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a:"
                  "30353e9d9d43f544dda1f575b5b2c6f4a4906776b81419ef36bf2433a179223d");
  EXPECT_EQ(code.size(), 180u);
  EXPECT_EQ(device_link_aad(id(kUser), id(kRequest), id(kKeyId)).size(), 132u);
}
