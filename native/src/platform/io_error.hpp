#pragma once
// The text of a failed file-system operation: the system's message followed
// by " (os error <code>)", or a short description where there is no code.

#include <optional>
#include <string>

namespace sonvex::platform {

struct IoError {
  std::optional<int> os_code;  // errno, when the system gave one
  std::string description;     // strerror text, or the kind's description

  static IoError from_errno(int code);
  static IoError from_kind(std::string description) { return IoError{std::nullopt, std::move(description)}; }
  static IoError last() ;  // from the current errno

  std::string text() const;
};

}  // namespace sonvex::platform
