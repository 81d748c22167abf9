/*
 * Turns an error value into the text shown to the user. The stream operator holds the wording, and
 * the other functions here go through it, so a text is changed in one place.
 */
#include "e2ee/error.hpp"

#include <sstream>

namespace sonvex::e2ee {

std::ostream& operator<<(std::ostream& os, const E2eeError& e) {
  using K = E2eeError::Kind;
  // std::get throws when the payload is of another type than the kind expects; the factories in
  // the class pair the two. With no default case, compilers can warn about a new kind left out
  // here.
  switch (e.m_kind) {
    case K::WrongWordCount:
      return os << "Your recovery phrase has 24 words \u2014 this has " << std::get<std::size_t>(e.m_payload) << ".";
    case K::UnknownWord:
      return os << "\u201c" << std::get<std::string>(e.m_payload) << "\u201d isn't a recovery phrase word. Check the spelling.";
    case K::BadChecksum:
      return os << "Those words aren't a valid recovery phrase. Check the order and spelling.";
    case K::WrongPhrase:
      return os << "That recovery phrase doesn't match this account.";
    case K::BadFormat:
      return os << "This encrypted file is damaged or in an unknown format.";
    case K::Mismatch:
      return os << "This encrypted file doesn't match its track.";
    case K::Integrity:
      return os << "This encrypted file failed its integrity check.";
    case K::Truncated:
      return os << "This encrypted file is incomplete.";
    case K::NoKey:
      return os << "Your encryption key isn't on this device.";
    case K::Io:
      return os << std::get<platform::IoError>(e.m_payload).text();
  }
  return os;
}

std::string E2eeError::text() const {
  std::ostringstream os;
  os << *this;
  return std::move(os).str();
}

// The result is the sink's state after writing, so a sink that had already failed before the call
// also gives false.
bool write_e2ee_error(const E2eeError& error, std::ostream& sink) {
  sink << error;
  return static_cast<bool>(sink);
}

std::string e2ee_error_text(E2eeError error) {
  return error.text();
}

}  // namespace sonvex::e2ee
