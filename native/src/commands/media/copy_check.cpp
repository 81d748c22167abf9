/*
 * Judges whether a downloaded file is a complete copy of its track. check_downloaded_copy compares
 * the length with the track's row and, for an encrypted track, checks the header, resolves the
 * file key and decrypts the last chunk. copy_looks_whole stops after length and header, so it
 * needs no key. Both read the row through helpers that treat a missing field or one of the wrong
 * type as absent. An unencrypted copy is judged by its length alone.
 */
#include "commands/media/copy_check.hpp"

#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "app/call.hpp"
#include "commands/keys/track_keys.hpp"
#include "commands/media/downloads.hpp"
#include "e2ee/track_file.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::media {
namespace {

using app::json;

std::optional<std::string> text_of(const json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <class T>
std::optional<T> number_of(const json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  // Negative numbers and fractions are not unsigned, so they count as absent, as text does.
  if (it == row.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  // Without this, 4294967296 read as a 32-bit value would be cast to 0.
  if (v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

bool is_encrypted(const json& row) {
  if (!row.is_object()) return false;
  auto v = row.find("encryption_version");
  // Either sign is enough: an encryption_version of any value but null, or the file ending tested
  // below.
  if (v != row.end() && !v->is_null()) return true;
  const auto path = text_of(row, "storage_path");
  // The size test comes first because size() - 5 would wrap round for a shorter path.
  return path && path->size() >= 5 && path->compare(path->size() - 5, 5, ".svxe") == 0;
}

// The stored file's length as the row records it, where it does.
std::optional<std::uint64_t> recorded_size(const json& row) {
  if (is_encrypted(row)) {
    const auto s = number_of<std::uint64_t>(row, "plaintext_size");
    const auto l = number_of<std::uint32_t>(row, "chunk_size");
    // The limits are applied before the size is computed from these numbers. A row outside them
    // counts as recording no size, which skips the length comparison in the callers.
    if (!s || !l || *l < e2ee::kTrackMinChunkLength || *l > e2ee::kTrackMaxChunkLength ||
        *s > e2ee::kTrackMaxPlaintextSize) {
      return std::nullopt;
    }
    return e2ee::encrypted_track_size(*s, *l);
  }
  return number_of<std::uint64_t>(row, "file_size");
}

struct Opened {
  platform::RandomAccessFile file;
  platform::FileInfo info;
};

Result<Opened> open_copy(const std::filesystem::path& path) {
  auto file = platform::RandomAccessFile::open(path, platform::Links::NoFollow);
  if (!file) return std::move(file).take_error();
  // Taken from the open file and not from the path, so the size and the later reads concern the
  // same file.
  auto info = file->info();
  if (!info) return std::move(info).take_error();
  return Opened{std::move(file).value(), *info};
}

// The header of an encrypted copy, when it reads and the file is exactly as
// long as it says.
std::variant<e2ee::EncryptedTrackHeader, e2ee::E2eeError> whole_header(const Opened& copy) {
  auto first = copy.file.read_range(0, e2ee::kTrackHeaderSize);
  if (!first) return e2ee::E2eeError::bad_format();
  auto parsed = e2ee::parse_track_header(*first);
  if (auto* e = std::get_if<e2ee::E2eeError>(&parsed)) return *e;
  const auto& h = std::get<e2ee::EncryptedTrackHeader>(parsed);
  // Too short and too long are kept apart so that check_downloaded_copy can report the first as an
  // unfinished download.
  if (copy.info.size < h.file_size()) return e2ee::E2eeError::truncated();
  if (copy.info.size > h.file_size()) return e2ee::E2eeError::bad_format();
  return parsed;
}

}  // namespace

Status check_downloaded_copy(const std::filesystem::path& file, const Uuid& user_id, const Uuid& track_id,
                             const json& track, const json& grant) {
  SONVEX_TRY(copy, open_copy(file));
  // With 1000 bytes recorded, a file of 999 is unfinished. A longer one passes here, but for an
  // encrypted track whole_header still demands the exact length.
  if (auto size = recorded_size(track); size && copy.info.size < *size) return fail(std::string(kDownloadUnfinished));
  if (!is_encrypted(track)) return {};

  auto header = whole_header(copy);
  if (auto* e = std::get_if<e2ee::E2eeError>(&header)) {
    if (e->kind() == e2ee::E2eeError::Kind::Truncated) return fail(std::string(kDownloadUnfinished));
    return fail(e->text());
  }
  const auto& h = std::get<e2ee::EncryptedTrackHeader>(header);

  keys::EncryptionInfo info;
  info.file_id = text_of(track, "file_id").value_or("");
  info.key_id = text_of(track, "key_id").value_or("");
  info.wrapped_file_key = text_of(track, "wrapped_file_key");
  info.chunk_size = number_of<std::uint32_t>(track, "chunk_size");
  info.plaintext_size = number_of<std::uint64_t>(track, "plaintext_size");
  // Anything but an object, null included, means no grant, and the key then comes from the track's
  // own wrapped key.
  if (grant.is_object()) {
    info.grant = keys::GrantInfo{text_of(grant, "wrapped_key").value_or(""),
                                 text_of(grant, "recipient_key_id").value_or("")};
  }
  const auto file_id = Uuid::parse(info.file_id);
  if (!file_id) return fail(std::string(keys::kNoEncryptionDetails));
  // Done before the key is resolved, so a file that belongs to another track is reported without a
  // look at the credential store.
  if (auto e = e2ee::check_track_header(h, *file_id, info.chunk_size, info.plaintext_size)) return fail(e->text());
  SONVEX_TRY(key, keys::resolve_file_key(user_id, track_id, info));

  // Chunks count from zero, so of three chunks the last is number 2, and its bytes run from its
  // offset to the end of the file. Decrypting it tries the key, the track id and the tail of the
  // file together; earlier chunks are not read.
  const std::uint64_t last = h.chunk_count() - 1;
  SONVEX_TRY(tail, copy.file.read_range(h.chunk_offset(last), h.file_size() - h.chunk_offset(last)));
  auto opened = e2ee::decrypt_track_chunk(key, e2ee::TrackHeaderView(h.bytes), track_id, last, tail);
  // Only success matters here, and the decrypted bytes are dropped.
  if (auto* e = std::get_if<e2ee::E2eeError>(&opened)) return fail(e->text());
  return {};
}

bool copy_looks_whole(const std::filesystem::path& file, const json& track) {
  auto copy = open_copy(file);
  // What is not a regular file here (a directory) is for the rules of the
  // listing itself.
  if (!copy) return true;
  if (auto size = recorded_size(track); size && copy->info.size < *size) return false;
  if (!is_encrypted(track)) return true;
  // Reads just the header, so the cost does not grow with the length of the file.
  return std::holds_alternative<e2ee::EncryptedTrackHeader>(whole_header(*copy));
}

}  // namespace sonvex::commands::media
