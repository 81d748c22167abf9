#pragma once
// The encryption core's failures, with the texts the page shows as they are.

#include <cstddef>
#include <ostream>
#include <string>
#include <variant>

#include "platform/io_error.hpp"

namespace sonvex::e2ee {

class E2eeError {
 public:
  enum class Kind {
    WrongWordCount,
    UnknownWord,
    BadChecksum,
    WrongPhrase,
    BadFormat,
    Mismatch,
    Integrity,
    Truncated,
    NoKey,
    Io,
  };

  static E2eeError wrong_word_count(std::size_t found) { return E2eeError(Kind::WrongWordCount, found); }
  static E2eeError unknown_word(std::string word) { return E2eeError(Kind::UnknownWord, std::move(word)); }
  static E2eeError bad_checksum() { return E2eeError(Kind::BadChecksum); }
  static E2eeError wrong_phrase() { return E2eeError(Kind::WrongPhrase); }
  static E2eeError bad_format() { return E2eeError(Kind::BadFormat); }
  static E2eeError mismatch() { return E2eeError(Kind::Mismatch); }
  static E2eeError integrity() { return E2eeError(Kind::Integrity); }
  static E2eeError truncated() { return E2eeError(Kind::Truncated); }
  static E2eeError no_key() { return E2eeError(Kind::NoKey); }
  static E2eeError io(platform::IoError err) { return E2eeError(Kind::Io, std::move(err)); }

  Kind kind() const { return m_kind; }
  bool operator==(Kind k) const { return m_kind == k; }

  // The display form: the fixed text, or the template with its payload.
  friend std::ostream& operator<<(std::ostream& os, const E2eeError& e);
  std::string text() const;

 private:
  using Payload = std::variant<std::monostate, std::size_t, std::string, platform::IoError>;
  explicit E2eeError(Kind k, Payload p = {}) : m_kind(k), m_payload(std::move(p)) {}

  Kind m_kind;
  Payload m_payload;
};

// Writes the display form into a sink; fails only when the sink does.
bool write_e2ee_error(const E2eeError& error, std::ostream& sink);
// The display form as owned text; the error is consumed.
std::string e2ee_error_text(E2eeError error);

}  // namespace sonvex::e2ee
