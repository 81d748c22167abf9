#pragma once
// The playback commands: playback_open registers a session for one track
// with the loopback endpoint and answers its URL; playback_clear forgets
// every session.
//
//   playback_open (task)                       blocking pool
//   ids -> content type -> resolve_source  ->  key, header / file length ->
//                                              token -> table (purge, insert) -> URL

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "commands/keys/track_keys.hpp"
#include "commands/media/track_source.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "playback/server.hpp"

namespace sonvex::commands::media {

inline constexpr std::string_view kPlainRemote = "Plain remote tracks play directly.";

// The whole command: "http://127.0.0.1:<port>/s/<token>" or the message.
Result<std::string> playback_open(const app::AppHandle& app, const playback::PlaybackServer& server,
                                  const OpenArgs& args);

// Its blocking part: reads the key and the header (encrypted) or the file's
// length (plain), then registers the session. Nothing is registered, and the
// table is untouched, on any failure.
Result<std::string> open_playback_session(const playback::PlaybackServer& server, const Uuid& user_id,
                                          const Uuid& track_id, const std::optional<keys::EncryptionInfo>& encryption,
                                          playback::TrackSource source, std::string content_type);

void playback_clear(const playback::PlaybackServer& server);

}  // namespace sonvex::commands::media
