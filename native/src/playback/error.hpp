#pragma once
// The failure of a track read, with the text the page is shown:
//   E2ee      the encryption error's own text ("This encrypted file is incomplete.")
//   Io        the I/O error's own text ("No such file or directory (os error 2)")
//   Download  "Couldn't download the track: " + the HTTP client's description
// A download description never holds the request URL: storage URLs carry
// their signature in the query.

#include <string>
#include <string_view>
#include <variant>

#include "e2ee/error.hpp"
#include "platform/io_error.hpp"

namespace sonvex::playback {

inline constexpr std::string_view kDownloadErrorPrefix = "Couldn't download the track: ";

class PlaybackError {
 public:
  enum class Kind { E2ee, Io, Download };

  static PlaybackError e2ee(e2ee::E2eeError e) { return PlaybackError(std::move(e)); }
  static PlaybackError io(platform::IoError e) { return PlaybackError(std::move(e)); }
  static PlaybackError download(std::string description) { return PlaybackError(Download{std::move(description)}); }

  Kind kind() const { return static_cast<Kind>(m_v.index()); }
  // The encryption error, for a failure of that kind.
  const e2ee::E2eeError* e2ee_error() const { return std::get_if<e2ee::E2eeError>(&m_v); }
  std::string text() const;

 private:
  struct Download {
    std::string description;
  };
  template <class T>
  explicit PlaybackError(T v) : m_v(std::move(v)) {}

  std::variant<e2ee::E2eeError, platform::IoError, Download> m_v;
};

// What a read gives: the value, or why it failed.
template <class T>
using PlaybackResult = std::variant<T, PlaybackError>;

}  // namespace sonvex::playback
