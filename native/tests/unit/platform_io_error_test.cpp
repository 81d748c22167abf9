/*
 * Checks that an error made from an errno value carries its number after the message, while one
 * made from text stays bare.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/io_error.hpp"

using sonvex::platform::IoError;

TEST(IoError, SystemMessageThenOsErrorCode) {
  EXPECT_EQ(IoError::from_errno(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_errno(EACCES).text(), "Permission denied (os error 13)");
  EXPECT_EQ(IoError::from_kind("unexpected end of file").text(), "unexpected end of file");
}
