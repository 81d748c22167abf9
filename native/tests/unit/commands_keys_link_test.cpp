/*
 * Exercises keys_link_finish, which opens a sealed device-link box with the pending link in
 * KeysState and saves the account key it holds. Every test starts with a fresh credential store
 * and a link created at t0, then moves a fake clock and calls finish, which flattens the result to
 * one string. Between them the tests pin the order of the checks (ids, matching request, age, box,
 * save) and which outcomes use up the link.
 */
#include <gtest/gtest.h>

#include "commands/keys/commands.hpp"
#include "e2ee/keychain.hpp"
#include "fake_credentials.hpp"
#include "test_util.hpp"

using namespace sonvex;
using namespace sonvex::commands::keys;
using namespace std::chrono_literals;
using test::hex;
using test::unhex;

namespace {

// The device-link box of tests/vectors/key_grants_and_links.py
// (python3-cryptography), sealed for these secrets and ids.
constexpr std::string_view kOwnSecret = "101cfdb54c034714e2c43d871995fc8e7db441be7f9ff8ae8f74f9586494d27f";
constexpr std::string_view kLinkSecret = "30353e9d9d43f544dda1f575b5b2c6f4a4906776b81419ef36bf2433a179223d";
constexpr std::string_view kAccountKey = "707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f";
constexpr std::string_view kBoxBase64 =
    "OS0XSjizsb6vrx/oJIcIQcX6UxvG6v22QCwSRmRIjBwAAQIDBAUGBwgJCgsOMi1YDCiieErmehFZ+ulr+yHW9mH88xwRhbfCR1QhkbHMG051"
    "fhEA1jZ0KLRUFW8=";
constexpr std::string_view kUser = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";
constexpr std::string_view kKeyId = "a1b2c3d4-e5f6-4789-8abc-def012345678";
constexpr std::string_view kRequest = "3d8e6a1b-2c4f-4e7a-9b0d-5f6a7b8c9d0e";

constexpr std::string_view kReplaced = "This code was replaced. Scan the new one.";
constexpr std::string_view kExpired = "This code expired. Scan the new one.";
constexpr std::string_view kCouldNotUnlock = "Couldn't unlock with that code. Try scanning again.";

// The hex must decode to exactly 32 bytes, because the copy into the fixed-size key has no bound
// of its own.
Key32 key(std::string_view h) {
  Bytes b = unhex(h);
  Key32 k;
  std::copy(b.begin(), b.end(), k.data());
  return k;
}

// A KeysState on a clock the test moves, with the pending link the fixture
// box was sealed for.
class LinkFinishTest : public ::testing::Test {
 protected:
  // Declaration order matters here: now is initialised from t0, and the clock lambda in state
  // reads now through this, so assigning now in a test moves the state's clock.
  KeysState::Clock::time_point t0 = KeysState::Clock::time_point(1000h);
  KeysState::Clock::time_point now = t0;
  KeysState state{[this] { return now; }};

  void SetUp() override {
    platform::set_credential_store(platform::make_memory_credential_store());
    state.link = PendingLink{key(kOwnSecret), key(kLinkSecret), *Uuid::parse(kRequest), t0};
  }

  std::string finish(std::string_view box = kBoxBase64, std::string_view key_id = kKeyId,
                     std::string_view request = kRequest) {
    // Success becomes "null", so a test can compare either outcome as a plain string.
    auto r = keys_link_finish(state, kUser, request, key_id, box);
    if (r) return "null";
    return r.error();
  }

  std::optional<e2ee::AccountKey> stored() { return e2ee::load_stored_key(*Uuid::parse(kUser)); }
};

}  // namespace

TEST_F(LinkFinishTest, AcceptsTheCodeUpToExactly330Seconds) {
  now = t0 + 330s;
  EXPECT_EQ(finish(), "null");
  auto k = stored();
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(hex(k->key), kAccountKey);
  EXPECT_EQ(k->key_id.to_string(), kKeyId);
  EXPECT_FALSE(state.link.has_value());
  // The first call used up the link, so the same valid box now gets the answer for a code that is
  // no longer pending.
  EXPECT_EQ(finish(), kReplaced);
}

TEST_F(LinkFinishTest, OneNanosecondLaterTheCodeHasExpiredAndIsGone) {
  now = t0 + 330s + 1ns;
  EXPECT_EQ(finish(), kExpired);
  EXPECT_FALSE(state.link.has_value());
  // The expired link was dropped by the first call, so the message changes from expired to
  // replaced even though the clock has not moved.
  EXPECT_EQ(finish(), kReplaced);
  EXPECT_FALSE(stored().has_value());
}

TEST_F(LinkFinishTest, AClockReadingBeforeTheStartCountsAsNoTime) {
  // The elapsed time would be -10 s; it is taken as zero, so a clock set back does not reject the
  // code.
  now = t0 - 10s;
  EXPECT_EQ(finish(), "null");
}

TEST_F(LinkFinishTest, FailuresAfterTheAgeCheckKeepTheLink) {
  now = t0 + 100s;
  // Cutting four characters leaves the length a multiple of four, so this is still well-formed
  // base64 that decodes to 90 bytes instead of 92. It therefore tests the box itself, not the
  // decoder.
  const std::string truncated(kBoxBase64.substr(0, kBoxBase64.size() - 4));
  EXPECT_EQ(finish("not base64"), kCouldNotUnlock);
  EXPECT_EQ(finish(truncated), kCouldNotUnlock);
  EXPECT_EQ(finish(kBoxBase64, "00000000-0000-4000-8000-000000000001"), kCouldNotUnlock);  // sealed for another id
  EXPECT_EQ(finish(kBoxBase64, "not-a-uuid"), std::string(kInvalidId));
  // The key id is looked at only once the box decodes.
  EXPECT_EQ(finish("not base64", "not-a-uuid"), kCouldNotUnlock);

  test::FlakyStore& store = test::install_flaky_store();
  store.fail_writes = true;
  // The box has opened by this point; the text after the colon comes from the store's own error.
  EXPECT_EQ(finish(), "Couldn't save your key to the system keychain: Cannot create an item in a locked collection");
  ASSERT_TRUE(state.link.has_value());

  store.fail_writes = false;
  EXPECT_EQ(finish(), "null");
}

TEST_F(LinkFinishTest, IdsAreCheckedBeforeThePendingLink) {
  now = t0 + 400s;  // expired, but never looked at
  auto r = keys_link_finish(state, "nope", kRequest, kKeyId, kBoxBase64);
  EXPECT_EQ(r.error(), kInvalidId);
  r = keys_link_finish(state, kUser, "nope", kKeyId, kBoxBase64);
  EXPECT_EQ(r.error(), kInvalidId);
  EXPECT_TRUE(state.link.has_value());
  // The link is 400 s old, yet the answer is replaced and not expired: the request id is compared
  // before the age, and a mismatch leaves the link in place.
  EXPECT_EQ(finish(kBoxBase64, kKeyId, "00000000-0000-4000-8000-000000000001"), kReplaced);
  EXPECT_TRUE(state.link.has_value());
}
