#pragma once
// The Content-Type a session announces, from a format name ("flac") or a
// file extension ("FLAC"): compared whole after ASCII lower-casing, without
// trimming.
//
//   wav wave -> audio/wav     flac -> audio/flac     alac m4a mp4 -> audio/mp4
//   aiff aif -> audio/aiff    aac  -> audio/aac      ogg -> audio/ogg
//   anything else, mp3, "" and none -> audio/mpeg

#include <optional>
#include <string>
#include <string_view>

namespace sonvex::playback {

std::string content_type_for(std::optional<std::string_view> name);

}  // namespace sonvex::playback
