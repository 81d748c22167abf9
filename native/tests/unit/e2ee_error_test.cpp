/*
 * Pins the user-visible text of the E2EE errors by running one table of errors through three
 * routes: the text() method, the stream writer and the free function. A change of wording,
 * punctuation or quoting in one route fails here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "e2ee/error.hpp"

using sonvex::e2ee::E2eeError;
using sonvex::e2ee::e2ee_error_text;

TEST(E2eeError, TextsByteForByte) {
  // Dashes and curly quotes are spelled as UTF-8 bytes. The literal is split before "abandoon"
  // because a and b are hex digits and would otherwise be read into the \x9C escape.
  const std::pair<E2eeError, std::string> rows[] = {
      {E2eeError::wrong_word_count(23), "Your recovery phrase has 24 words \xE2\x80\x94 this has 23."},
      {E2eeError::wrong_word_count(0), "Your recovery phrase has 24 words \xE2\x80\x94 this has 0."},
      {E2eeError::wrong_word_count(12345), "Your recovery phrase has 24 words \xE2\x80\x94 this has 12345."},
      {E2eeError::unknown_word("abandoon"), "\xE2\x80\x9C" "abandoon\xE2\x80\x9D isn't a recovery phrase word. Check the spelling."},
      {E2eeError::unknown_word("\"<x>\""), "\xE2\x80\x9C\"<x>\"\xE2\x80\x9D isn't a recovery phrase word. Check the spelling."},
      {E2eeError::bad_checksum(), "Those words aren't a valid recovery phrase. Check the order and spelling."},
      {E2eeError::wrong_phrase(), "That recovery phrase doesn't match this account."},
      {E2eeError::bad_format(), "This encrypted file is damaged or in an unknown format."},
      {E2eeError::mismatch(), "This encrypted file doesn't match its track."},
      {E2eeError::integrity(), "This encrypted file failed its integrity check."},
      {E2eeError::truncated(), "This encrypted file is incomplete."},
      {E2eeError::no_key(), "Your encryption key isn't on this device."},
      {E2eeError::io(sonvex::platform::IoError::from_errno(ENOSPC)), "No space left on device (os error 28)"},
  };
  // The stream writer must also return true, and the stream is new for each row, so text from an
  // earlier row can't leak in.
  for (const auto& [err, text] : rows) {
    EXPECT_EQ(err.text(), text);
    std::ostringstream os;
    EXPECT_TRUE(sonvex::e2ee::write_e2ee_error(err, os));
    EXPECT_EQ(os.str(), text);
    EXPECT_EQ(e2ee_error_text(err), text);
  }
}
