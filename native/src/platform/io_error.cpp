#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace sonvex::platform {

IoError IoError::from_errno(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = ::strerror_r(code, buf, sizeof buf);
  return IoError{code, msg};
}

IoError IoError::last() { return from_errno(errno); }

std::string IoError::text() const {
  if (!os_code) return description;
  return description + " (os error " + std::to_string(*os_code) + ")";
}

}  // namespace sonvex::platform
