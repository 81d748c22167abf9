#pragma once
// From a track's encryption details to an open, checked encrypted source:
//
//   EncryptionInfo ──resolve_file_key──▶ file key ──open_encrypted_source──▶ PlaybackSession
//        (page)      account key or grant              header read and checked
//
// The callers (playback, web copies) run both on the blocking pool, in this
// order: resolve_file_key (its message is the answer), parse fileId
// ("Invalid id"), open_encrypted_source (the PlaybackError's text).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/json_decode.hpp"
#include "common/result.hpp"
#include "common/secure.hpp"
#include "common/uuid.hpp"
#include "playback/error.hpp"
#include "playback/session.hpp"

namespace sonvex::commands::keys {

// A key grant for the current user, as the page passes it.
struct GrantInfo {
  std::string wrapped_key;       // base64 of the 92-byte key grant
  std::string recipient_key_id;  // the account key it was made for
};

// A track's encryption details as stored with the track. Only the structure
// is checked when decoding; ids and base64 are read by resolve_file_key.
struct EncryptionInfo {
  std::string key_id;
  std::string file_id;
  std::optional<std::string> wrapped_file_key;
  std::optional<std::uint32_t> chunk_size;
  std::optional<std::uint64_t> plaintext_size;
  std::optional<GrantInfo> grant;  // when present, the file key comes from it alone
};

inline constexpr std::string_view kTrackChangedSinceShared =
    "This track changed since it was shared. It will play once the owner next opens Sonvex.";
inline constexpr std::string_view kInvalidKeyGrant = "Invalid key grant";
inline constexpr std::string_view kNoEncryptionDetails = "Couldn't load this track's encryption details.";
inline constexpr std::string_view kInvalidFileKey = "Invalid file key";

// The track's file key, from the user's stored account key: through the
// grant when there is one, else by opening the track's own wrapped file key.
// Reads the credential store; run it off the main thread.
Result<Key32> resolve_file_key(const Uuid& user_id, const Uuid& track_id, const EncryptionInfo& info);

// Reads the first 48 bytes of the source, checks them as an encrypted track
// file header (BadFormat) and against the track's file id and, where given,
// its chunk size and plaintext size (Mismatch), and builds the session whose
// total is the header's plaintext size. A failed read is returned unchanged.
playback::PlaybackResult<playback::SessionPtr> open_encrypted_source(
    playback::TrackSource source, Key32 file_key, const Uuid& track_id, const Uuid& file_id,
    std::optional<std::uint32_t> chunk_size, std::optional<std::uint64_t> plaintext_size, std::string content_type);

}  // namespace sonvex::commands::keys

// Decoded as "struct GrantInfo" / "struct EncryptionInfo": an object by
// exact key, or an array of all fields in declared order; an optional field
// may be absent or null.
template <>
struct sonvex::app::JsonDecode<sonvex::commands::keys::GrantInfo> {
  static Result<sonvex::commands::keys::GrantInfo> decode(const json& v);
};
template <>
struct sonvex::app::JsonDecode<sonvex::commands::keys::EncryptionInfo> {
  static Result<sonvex::commands::keys::EncryptionInfo> decode(const json& v);
};
