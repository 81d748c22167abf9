/*
 * Folds the name to lower case once, then scans a small constant table for an equal key, falling
 * back to the MP3 type.
 */
#include "playback/content_type.hpp"

#include <array>
#include <utility>

#include "common/ascii.hpp"

namespace sonvex::playback {

std::string content_type_for(std::optional<std::string_view> name) {
  // Keys must be lower case, since only the incoming name is folded before the comparison.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {"wav", "audio/wav"},
      {"wave", "audio/wav"},
      {"flac", "audio/flac"},
      {"alac", "audio/mp4"},
      {"m4a", "audio/mp4"},
      {"mp4", "audio/mp4"},
      {"aiff", "audio/aiff"},
      {"aif", "audio/aiff"},
      {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},
  }};
  if (name) {
    const std::string lower = ascii_lowercase(*name);
    for (const auto& [key, type] : kTypes) {
      if (lower == key) return std::string(type);
    }
  }
  return "audio/mpeg";
}

}  // namespace sonvex::playback
