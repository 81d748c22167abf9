/*
 * Exercises the setup flow, where keys_prepare_setup holds a new account key in KeysState and
 * keys_commit_setup saves it and returns its record, and keys_restore, which recovers a key from a
 * phrase. All tests share a credential store whose writes can be made to fail, and the helpers
 * read back the recovery draft and the pending key id. The rule under test is that a failed save
 * loses nothing: the pending setup or the draft survives, and the same call succeeds once writes
 * work again.
 */
#include <gtest/gtest.h>

#include "commands/keys/commands.hpp"
#include "e2ee/keychain.hpp"
#include "fake_credentials.hpp"

using namespace sonvex;
using namespace sonvex::commands::keys;

namespace {

constexpr std::string_view kUser = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";
constexpr std::string_view kKeyId = "a1b2c3d4-e5f6-4789-8abc-def012345678";
constexpr std::string_view kSaveFailed =
    "Couldn't save your key to the system keychain: Cannot create an item in a locked collection";

// A recovery record from tests/vectors/key_grants_and_links.py (python3-cryptography).
constexpr std::string_view kPhrase =
    "pass artist pottery enable foil fatigue pencil crystal produce grace hill garage arch sun solution note repeat "
    "saddle common install rookie gain wife theme";
constexpr std::string_view kSalt = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
constexpr std::string_view kBox =
    "AAECAwQFBgcICQoLkdW/EX1yQmEuCpryqm2bqvfojD83FOUpx8KYVCR/iqkHzLzA1538QT3E7q+WVFv0";

Uuid user() { return *Uuid::parse(kUser); }

// Any failed read gives nullopt, so an absent draft and an unreadable one look the same to the
// tests.
std::optional<std::string> draft() {
  auto entry = e2ee::keychain_entry(e2ee::recovery_draft_account(user()));
  auto s = (*entry)->get_secret();
  if (!s) return std::nullopt;
  return std::string(s->view());
}

// The at() call throws when the user has no pending setup, so use this only after a successful
// prepare.
Uuid pending_key_id(KeysState& state) { return state.setups.at(user()).account.key_id; }

class SetupTest : public ::testing::Test {
 protected:
  // Installing the store in a member initialiser gives each test its own, with the reference kept
  // to switch failures on and off.
  test::FlakyStore& store = test::install_flaky_store();
  KeysState state;
};

}  // namespace

TEST_F(SetupTest, WithoutAStoredKeyEachPrepareHoldsANewKeyAndTheLastIsCommitted) {
  ASSERT_TRUE(keys_prepare_setup(state, kUser, false).ok());
  const Uuid first = pending_key_id(state);
  ASSERT_TRUE(keys_prepare_setup(state, kUser, false).ok());
  const Uuid second = pending_key_id(state);
  // Preparing twice does not reuse the held key: the second replaces the first, and the commit
  // below must return the second id.
  EXPECT_NE(first, second);
  auto record = keys_commit_setup(state, kUser);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(std::get<app::json>(record->value)["key_id"], second.to_string());
}

TEST_F(SetupTest, AFailedCommitKeepsThePendingSetup) {
  ASSERT_TRUE(keys_prepare_setup(state, kUser, false).ok());
  const Uuid pending = pending_key_id(state);
  store.fail_writes = true;
  auto failed = keys_commit_setup(state, kUser);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), kSaveFailed);
  // Nothing may be stored after the failure, or the account would have a key whose record was
  // never handed out.
  EXPECT_FALSE(e2ee::load_stored_key(user()).has_value());

  store.fail_writes = false;
  auto record = keys_commit_setup(state, kUser);
  ASSERT_TRUE(record.ok());
  // The retry commits the same id that was pending before the failure, so no new key was generated
  // in between.
  EXPECT_EQ(std::get<app::json>(record->value)["key_id"], pending.to_string());
  EXPECT_EQ(e2ee::load_stored_key(user())->key_id, pending);
}

TEST_F(SetupTest, AFailedDraftWriteIsNotReported) {
  store.fail_writes = true;
  auto a = keys_prepare_setup(state, kUser, false);
  auto b = keys_prepare_setup(state, kUser, false);
  ASSERT_TRUE(a.ok() && b.ok());
  // Checked on the second call, since that is the one that could have found a draft had the first
  // write worked.
  EXPECT_TRUE(std::get<app::json>(b->value)["fresh"].get<bool>());
  EXPECT_FALSE(draft().has_value());
}

TEST_F(SetupTest, AFailedRestoreKeepsTheDraft) {
  ASSERT_TRUE(keys_prepare_setup(state, kUser, false).ok());
  const auto before = draft();
  ASSERT_TRUE(before.has_value());
  store.fail_writes = true;
  auto failed = keys_restore(kUser, SecureString(kPhrase), kKeyId, kSalt, kBox);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), kSaveFailed);
  // The draft is compared by content, not just presence: it may be removed only after the restored
  // key has been saved, because until then it is still needed.
  EXPECT_EQ(draft(), before);

  store.fail_writes = false;
  ASSERT_TRUE(keys_restore(kUser, SecureString(kPhrase), kKeyId, kSalt, kBox).ok());
  EXPECT_FALSE(draft().has_value());
  EXPECT_EQ(e2ee::load_stored_key(user())->key_id.to_string(), kKeyId);
  // The pending setup is not the restore's business.
  EXPECT_EQ(state.setups.count(user()), 1u);
}
