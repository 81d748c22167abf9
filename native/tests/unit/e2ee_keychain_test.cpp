/*
 * Covers how an account key is kept in the system keychain, in two layers. The codec tests turn a
 * key into its JSON record and back, and list which spellings are accepted or refused. The
 * keychain tests then save, load and delete through the process-wide credential store, which the
 * fixture replaces with one in memory, so no real keychain is touched. Some tests swap in a store
 * that fails on demand, to see which errors reach the caller and what survives a failed save.
 */
#include <gtest/gtest.h>

#include "e2ee/keychain.hpp"
#include "fake_credentials.hpp"
#include "test_util.hpp"

using namespace sonvex;
using namespace sonvex::e2ee;

namespace {

// base64 of the bytes 0x00..0x1f, and of 31 and 33 such bytes (Python's base64 module).
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kKey31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
constexpr std::string_view kKey33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";
constexpr std::string_view kKeyId = "a1b2c3d4-e5f6-4789-8abc-def012345678";
constexpr std::string_view kUser = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";

// Expands the placeholders that keep the JSON tables readable. The order of the pairs matters: $K
// is a prefix of $K31 and $K33, so replacing it first would turn $K31 into the good key followed
// by "31".
std::string fill(std::string t) {
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"$ID", kKeyId}, {"$K31", kKey31},
                          {"$K33", kKey33}, {"$K", kKey}}) {
    // Each search starts again at the front. It ends because no replacement text contains a dollar
    // sign.
    for (auto p = t.find(from); p != std::string::npos; p = t.find(from)) t.replace(p, from.size(), to);
  }
  return t;
}

// Key bytes count up from `first`. With 0 they are 0x00 to 0x1f, which is what kKey encodes; with
// 100 they run from 100 to 131, a key that shares no byte with the first.
AccountKey sample_key(std::uint8_t first = 0) {
  AccountKey a;
  for (int i = 0; i < 32; ++i) a.key[i] = static_cast<std::uint8_t>(first + i);
  a.key_id = *Uuid::parse(kKeyId);
  return a;
}

Uuid user() { return *Uuid::parse(kUser); }

// Reads the raw record past the codec, so tests can check the exact text in the store. A refused
// entry and a missing secret both give nullopt.
std::optional<std::string> stored_text(std::string_view account) {
  auto entry = platform::credential_store().entry(kKeychainService, account);
  if (!entry) return std::nullopt;
  auto s = (*entry)->get_secret();
  if (!s) return std::nullopt;
  return std::string(s->view());
}

// Writes any text as a record, including ones that save_stored_key would not produce. ASSERT
// leaves this helper and not the calling test, which carries on after the failure is recorded.
void plant(std::string_view account, std::string_view secret) {
  auto entry = platform::credential_store().entry(kKeychainService, account);
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE((*entry)->set_secret(secret).ok());
}

// The store is global to the process. It is replaced before each test so that none sees another's
// records, and again afterwards so that a flaky store doesn't outlive the test that installed it.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_credential_store(platform::make_memory_credential_store()); }
  void TearDown() override { platform::set_credential_store(platform::make_memory_credential_store()); }
};

}  // namespace

// The record has no spaces and a fixed member order. Its 107 characters are a 36-character id, 44
// of base64 and 27 of JSON around them.
TEST(StoredKeyCodec, WritesTheCompactRecord) {
  SecureString text = encode_stored_key(sample_key());
  EXPECT_EQ(text.view(), fill(R"({"v":1,"keyId":"$ID","key":"$K"})"));
  EXPECT_EQ(text.size(), 107u);
}

// Reading is more lenient than writing. Members may come in any order, unknown ones are skipped, a
// name may be written with escapes, an array of version, id and key also counts, and the id may be
// in upper case or braces. Each form has to give the same key and the same canonical id.
TEST(StoredKeyCodec, AcceptsTheReadableForms) {
  const std::string_view cases[] = {
      R"({"v":1,"keyId":"$ID","key":"$K"})",
      R"({"key":"$K","v":1,"keyId":"$ID"})",
      R"({"v":1,"note":{"a":[1,2.5e3,{"b":null}],"c":"x\"\u00e9\ud83c\udfb5"},"keyId":"$ID","key":"$K"})",
      R"({"note":1,"note":2,"v":1,"keyId":"$ID","key":"$K"})",  // only the record's own keys must be single
      R"({"\u0076":1,"keyId":"$ID","key":"$K"})",
      R"([1,"$ID","$K"])",
      " \n\t[ 1 , \"$ID\" , \"$K\" ]\r\n ",
      "\n{\"v\":1,\"keyId\":\"$ID\",\"key\":\"$K\"}  \n",
      R"({"v":1,"keyId":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","key":"$K"})",
      R"({"v":1,"keyId":"{a1b2c3d4-e5f6-4789-8abc-def012345678}","key":"$K"})",
  };
  for (auto c : cases) {
    const std::string text = fill(std::string(c));
    auto key = decode_stored_key(text);
    ASSERT_TRUE(key.has_value()) << text;
    EXPECT_EQ(key->key_id.to_string(), kKeyId) << text;
    EXPECT_TRUE(key->key == sample_key().key) << text;
  }
}

TEST(StoredKeyCodec, RefusesEverythingElse) {
  // The version has to be the plain integer 1, so 1.0 and 1e0 fail although they are equal in
  // value; 257 would pass if the number were cut down to one byte. Base64 needs its padding and
  // exactly 32 bytes. The bad strings in "note" show that a skipped member must still be valid
  // JSON: a raw tab, a byte that isn't UTF-8, an overlong encoding, a lone surrogate and an escape
  // JSON doesn't have.
  const std::string_view cases[] = {
      // version
      R"({"v":2,"keyId":"$ID","key":"$K"})",
      R"({"v":0,"keyId":"$ID","key":"$K"})",
      R"({"v":1.0,"keyId":"$ID","key":"$K"})",
      R"({"v":1e0,"keyId":"$ID","key":"$K"})",
      R"({"v":"1","keyId":"$ID","key":"$K"})",
      R"({"v":-1,"keyId":"$ID","key":"$K"})",
      R"({"v":257,"keyId":"$ID","key":"$K"})",
      R"({"v":true,"keyId":"$ID","key":"$K"})",
      R"({"v":01,"keyId":"$ID","key":"$K"})",
      // shape
      R"({"v":1,"key":"$K"})",
      R"({"v":1,"v":1,"keyId":"$ID","key":"$K"})",
      R"({"v":1,"keyId":"$ID","keyId":"$ID","key":"$K"})",
      R"({"v":1,"keyId":"$ID","key":"$K","key":"$K"})",
      R"([1,"$ID"])",
      R"([1,"$ID","$K","x"])",
      R"([])",
      R"({})",
      R"("$K")",
      "null",
      "",
      // the key and its id
      R"({"v":1,"keyId":"$ID","key":"$K31"})",
      R"({"v":1,"keyId":"$ID","key":"$K33"})",
      R"({"v":1,"keyId":"$ID","key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})",
      R"({"v":1,"keyId":"$ID","key":"AAECAwQFBgcICQoLDA0O DxAREhMUFRYXGBkaGxwdHh8="})",
      R"({"v":1,"keyId":"$ID","key":null})",
      R"({"v":1,"keyId":"not-a-uuid","key":"$K"})",
      R"({"v":1,"keyId":7,"key":"$K"})",
      // not JSON, or more than one value
      R"({"v":1,"keyId":"$ID","key":"$K"}x)",
      R"({"v":1,"keyId":"$ID","key":"$K"}{"v":1,"keyId":"$ID","key":"$K"})",
      R"({"v":1,"keyId":"$ID","key":"$K",})",
      R"({'v':1,"keyId":"$ID","key":"$K"})",
      "{\"v\":1,\"note\":\"tab\there\",\"keyId\":\"$ID\",\"key\":\"$K\"}",
      "{\"v\":1,\"note\":\"\xff\",\"keyId\":\"$ID\",\"key\":\"$K\"}",
      "{\"v\":1,\"note\":\"\xc0\xaf\",\"keyId\":\"$ID\",\"key\":\"$K\"}",
      R"({"v":1,"note":"\ud800","keyId":"$ID","key":"$K"})",
      R"({"v":1,"note":"\x41","keyId":"$ID","key":"$K"})",
      R"({"v":1,"note":tru,"keyId":"$ID","key":"$K"})",
      R"({"v":1,"note":-,"keyId":"$ID","key":"$K"})",
      R"({"v":1,"keyId":"$ID","key":"$K")",
  };
  for (auto c : cases) {
    const std::string text = fill(std::string(c));
    EXPECT_FALSE(decode_stored_key(text).has_value()) << text;
  }
}

// All three needed members come first and are valid, so only the nesting in the ignored "note" can
// decide. A parser that recurses without a limit could overflow the stack at 200,000 levels; 100
// levels must still pass.
TEST(StoredKeyCodec, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep = R"({"v":1,"keyId":")" + std::string(kKeyId) + R"(","key":")" + std::string(kKey) +
                           R"(","note":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_FALSE(decode_stored_key(deep).has_value());
  const std::string shallow = R"({"v":1,"keyId":")" + std::string(kKeyId) + R"(","key":")" + std::string(kKey) +
                              R"(","note":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(decode_stored_key(shallow).has_value());
}

// The id is parsed from upper case without dashes, but the account name has to use the canonical
// form. Otherwise a key saved under one spelling would not be found under another.
TEST_F(KeychainTest, SaveWritesTheRecordUnderTheCanonicalAccountName) {
  const Uuid upper = *Uuid::parse("5F3C2A108E4B4C7D9A210B6E7F8D9C01");
  ASSERT_TRUE(save_stored_key(upper, sample_key()).ok());
  EXPECT_EQ(stored_text("account-key.5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"),
            fill(R"({"v":1,"keyId":"$ID","key":"$K"})"));
  auto loaded = load_stored_key(user());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->key_id.to_string(), kKeyId);
  EXPECT_TRUE(loaded->key == sample_key().key);
}

TEST_F(KeychainTest, LoadFindsNothingForMissingOrDamagedRecords) {
  EXPECT_FALSE(load_stored_key(user()).has_value());
  plant(account_key_account(user()), fill(R"({"v":2,"keyId":"$ID","key":"$K"})"));
  EXPECT_FALSE(load_stored_key(user()).has_value());
  // The array form loads, and saving the result replaces it with the object form.
  plant(account_key_account(user()), fill(R"([1,"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","$K"])"));
  auto upper = load_stored_key(user());
  ASSERT_TRUE(upper.has_value());
  // Written back, the id is in lower case.
  ASSERT_TRUE(save_stored_key(user(), *upper).ok());
  EXPECT_EQ(stored_text(account_key_account(user())), fill(R"({"v":1,"keyId":"$ID","key":"$K"})"));
}

// The second key differs from the first in its bytes and in its id, so a record that was partly
// replaced would show in one of the last two checks.
TEST_F(KeychainTest, FailedSaveKeepsTheEarlierKey) {
  // Kept as a pointer so that the same store can accept the first save and refuse the second.
  test::FlakyStore* flaky = &test::install_flaky_store();

  ASSERT_TRUE(save_stored_key(user(), sample_key(0)).ok());
  flaky->fail_writes = true;
  AccountKey newer = sample_key(100);
  newer.key_id = *Uuid::parse("0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b");
  Status st = save_stored_key(user(), newer);
  ASSERT_FALSE(st.ok());
  // A failed write gets a prefix for the user in front of the store's own message. The next test
  // shows that a refused entry name does not.
  EXPECT_EQ(st.error(), "Couldn't save your key to the system keychain: Cannot create an item in a locked collection");
  auto kept = load_stored_key(user());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->key_id.to_string(), kKeyId);
  EXPECT_TRUE(kept->key == sample_key(0).key);
}

// When the store refuses the name itself, saving passes on the bare message, loading reports no
// key, and deleting, which returns nothing, stays silent.
TEST_F(KeychainTest, RefusedNamesAreReportedUnchanged) {
  test::install_flaky_store().refuse_names = true;
  Status st = save_stored_key(user(), sample_key());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Attribute value is too long");
  EXPECT_FALSE(load_stored_key(user()).has_value());
  delete_recovery_phrase_draft(user());  // nothing to report, nothing thrown
}

TEST_F(KeychainTest, DeletingTheDraftTouchesOnlyTheDraft) {
  ASSERT_TRUE(save_stored_key(user(), sample_key()).ok());
  // The draft's content doesn't matter here, so any text will do.
  plant(recovery_draft_account(user()), kKey);
  delete_recovery_phrase_draft(user());
  EXPECT_FALSE(stored_text("recovery-phrase-draft.5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01").has_value());
  EXPECT_TRUE(load_stored_key(user()).has_value());
  delete_recovery_phrase_draft(user());  // again, with no draft: still quiet
}
