/*
 * Unlocks an encrypted track and prepares it for reading. resolve_file_key starts from the stored
 * account key and follows either the grant or the track's own wrapped key, never falling back from
 * the first to the second. open_encrypted_source takes the resulting key, checks the header of a
 * local or remote source, and moves key, header and source into a new session. None of its own
 * checks uses the file key, so they do not reveal a wrong one. The decoders at the end build the
 * inputs from JSON.
 */
#include "commands/keys/track_keys.hpp"

#include "common/encoding.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/grants.hpp"
#include "e2ee/keychain.hpp"
#include "e2ee/track_file.hpp"
#include "platform/io_error.hpp"
#include "playback/reader.hpp"

namespace sonvex::commands::keys {

Result<Key32> resolve_file_key(const Uuid& user_id, const Uuid& track_id, const EncryptionInfo& info) {
  // The account key copy wipes itself on every way out.
  const std::optional<e2ee::AccountKey> account = e2ee::load_stored_key(user_id);
  if (!account) return fail(std::string(e2ee::kKeyNotOnComputerMessage));
  const auto file_id = Uuid::parse(info.file_id);
  if (!file_id) return fail(std::string(kInvalidId));

  if (info.grant) {
    const auto recipient_key_id = Uuid::parse(info.grant->recipient_key_id);
    if (!recipient_key_id) return fail(std::string(kInvalidId));
    // A grant is sealed for one particular account key. If the user has since taken another, for
    // example through a setup with reset, the ids differ and no opening is tried.
    if (*recipient_key_id != account->key_id) return fail(std::string(kTrackChangedSinceShared));
    const auto grant = base64_decode_strict(info.grant->wrapped_key);
    if (!grant) return fail(std::string(kInvalidKeyGrant));
    // This is the secret half of the public key that keys_public_key answers, derived the same way
    // from the account key and the user id.
    const Key32 own_secret = e2ee::x25519_secret_for(*account, user_id);
    auto opened = e2ee::unwrap_key_grant(*grant, own_secret, track_id, *file_id, user_id, account->key_id);
    if (auto* e = std::get_if<e2ee::E2eeError>(&opened)) return fail(e->text());
    return std::move(std::get<Key32>(opened));
  }

  if (!info.wrapped_file_key) return fail(std::string(kNoEncryptionDetails));
  const auto wrapped = base64_decode_strict(*info.wrapped_file_key);
  if (!wrapped) return fail(std::string(kInvalidFileKey));
  const auto key_id = Uuid::parse(info.key_id);
  if (!key_id) return fail(std::string(kInvalidId));
  auto opened = e2ee::unwrap_file_key(*wrapped, *account, track_id, *file_id, *key_id);
  if (std::holds_alternative<e2ee::E2eeError>(opened)) {
    // The error from the opening is replaced by a text chosen from two ids, the key the track
    // names and the key stored here.
    return fail(std::string(e2ee::file_key_error(*key_id, account->key_id)));
  }
  return std::move(std::get<Key32>(opened));
}

playback::PlaybackResult<playback::SessionPtr> open_encrypted_source(
    playback::TrackSource source, Key32 file_key, const Uuid& track_id, const Uuid& file_id,
    std::optional<std::uint32_t> chunk_size, std::optional<std::uint64_t> plaintext_size, std::string content_type) {
  using playback::PlaybackError;
  // A local file is opened once, here: the header checked is the header of
  // the file the session then reads.
  std::optional<playback::TrackSource::Opened> local;
  // Stays empty when the length is not known, and the check for extra bytes after the last chunk
  // is then skipped.
  std::optional<std::uint64_t> source_length;
  playback::PlaybackResult<Bytes> first = Bytes{};
  if (source.is_remote()) {
    // A failed fetch stays in first and is returned after the branches join, whereas the local
    // branch returns its own failures at once.
    first = playback::fetch_source_range(source, 0, e2ee::kTrackHeaderSize, source_length);
  } else {
    auto opened = source.open_local();
    if (!opened) return PlaybackError::io(platform::IoError::from_kind(opened.error()));
    auto bytes = opened->file.read_range(0, e2ee::kTrackHeaderSize);
    if (!bytes) return PlaybackError::io(platform::IoError::from_kind(bytes.error()));
    first = std::move(bytes).value();
    // Read before opened is moved away on the next line.
    source_length = opened->info.size;
    local = std::move(opened).value();
  }
  if (auto* e = std::get_if<PlaybackError>(&first)) return std::move(*e);

  auto parsed = e2ee::parse_track_header(std::get<Bytes>(first));
  if (auto* e = std::get_if<e2ee::E2eeError>(&parsed)) return PlaybackError::e2ee(std::move(*e));
  auto& header = std::get<e2ee::EncryptedTrackHeader>(parsed);
  if (auto e = e2ee::check_track_header(header, file_id, chunk_size, plaintext_size)) {
    return PlaybackError::e2ee(std::move(*e));
  }

  // The format has nothing after the last chunk: a file longer than its
  // header says is not one (a shorter one is refused where a chunk is cut).
  if (source_length && *source_length > header.file_size()) return PlaybackError::e2ee(e2ee::E2eeError::bad_format());

  // This counts plaintext bytes, so it is smaller than the file's length, which includes the
  // header.
  const std::uint64_t total = header.plaintext_size;
  playback::EncryptedSource enc{std::move(file_key), track_id, file_id, header};
  // Key, content type and source are all moved into the session and must not be used after this.
  auto session =
      std::make_shared<playback::PlaybackSession>(std::move(enc), std::move(content_type), std::move(source), total);
  // For a remote source local is empty, and the session is given no open file.
  if (local) session->adopt_local_file(std::move(*local));
  return session;
}

}  // namespace sonvex::commands::keys

using sonvex::Result;
using sonvex::app::decode_record;
using sonvex::app::field;
using sonvex::app::json;

Result<sonvex::commands::keys::GrantInfo> sonvex::app::JsonDecode<sonvex::commands::keys::GrantInfo>::decode(
    const json& v) {
  commands::keys::GrantInfo g;
  auto st = decode_record(v, "struct GrantInfo",
                          {field("wrappedKey", g.wrapped_key), field("recipientKeyId", g.recipient_key_id)});
  if (!st) return std::move(st).take_error();
  return g;
}

Result<sonvex::commands::keys::EncryptionInfo>
sonvex::app::JsonDecode<sonvex::commands::keys::EncryptionInfo>::decode(const json& v) {
  commands::keys::EncryptionInfo e;
  // An absent grant leaves e.grant empty, which is what sends resolve_file_key to the wrapped file
  // key.
  auto st = decode_record(v, "struct EncryptionInfo",
                          {field("keyId", e.key_id), field("fileId", e.file_id),
                           field("wrappedFileKey", e.wrapped_file_key), field("chunkSize", e.chunk_size),
                           field("plaintextSize", e.plaintext_size), field("grant", e.grant)});
  if (!st) return std::move(st).take_error();
  return e;
}
