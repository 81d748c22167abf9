/*
 * Turns a staged plaintext file into an encrypted track file and uploads it. The token is
 * exchanged for the staging path, then a worker on the blocking pool encrypts the file, seals its
 * fresh key with the account key and describes the result for the page. Sending streams the
 * encrypted file from disk and reports progress along the way. Scope guards delete both temporary
 * files on success and on failure.
 */
#include "commands/upload/finish.hpp"
#include "commands/upload/staging.hpp"
#include "commands/upload/storage_request.hpp"

#include <cerrno>
#include <string_view>

#include "common/encoding.hpp"
#include "common/uuid.hpp"
#include "e2ee/crypto.hpp"
#include "e2ee/keychain.hpp"
#include "e2ee/track_file.hpp"
#include "platform/file_system.hpp"
#include "platform/http_client.hpp"
#include "platform/io_error.hpp"

namespace sonvex::commands::upload {
namespace {

// Deletes a file when the scope ends, whatever the path out of it.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path p) : m_path(std::move(p)) {}
  // Not copyable, because a copy would delete the file at the end of its own scope while the first
  // guard still counts on it.
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  // Also runs after now(), so the same path may be removed twice; the second removal finds nothing
  // and has to stay silent.
  ~RemoveOnExit() { platform::remove_file_quietly(m_path); }
  // Deletes it now.
  void now() { platform::remove_file_quietly(m_path); }

 private:
  std::filesystem::path m_path;
};

}  // namespace

// The sealed file key is already base64 text here, so it fits into JSON as it is.
app::json UploadResult::to_json() const {
  app::json j = app::json::object();
  j["storage_path"] = storage_path;
  j["encryption_version"] = encryption_version;
  j["key_id"] = key_id;
  j["file_id"] = file_id;
  j["wrapped_file_key"] = wrapped_file_key;
  j["chunk_size"] = chunk_size;
  j["plaintext_size"] = plaintext_size;
  j["encrypted_size"] = encrypted_size;
  return j;
}

Result<std::size_t> ProgressReader::read(std::span<std::uint8_t> buffer) {
  // Cleared so that a value left by an earlier call is not reported as the cause of this failure.
  // If fread fails without setting errno, the general text is used.
  errno = 0;
  const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), m_file);
  // A read that delivers some bytes before failing still counts as success. The stream keeps its
  // error flag, and a later read that delivers nothing reports it.
  if (n == 0 && std::ferror(m_file)) {
    return fail(errno != 0 ? platform::IoError::from_errno(errno).text() : "I/O error");
  }
  m_sent += n;
  // The step must be exceeded, not just reached: with reads of 65536 bytes, four make exactly
  // 262144 and stay quiet, and the fifth sends an event at 327680. The second condition brings the
  // closing event, and it does not fire if the file ends short of the total.
  if (m_sent - m_at_last_event > kProgressStep || (n == 0 && m_sent == m_total)) {
    m_at_last_event = m_sent;
    m_emit(m_sent, m_total);
  }
  return n;
}

Result<UploadResult> send_track_file(const app::AppHandle& app, const std::filesystem::path& output,
                                     const FinishArgs& args, UploadResult result) {
  RemoveOnExit output_guard(output);
  errno = 0;
  std::FILE* file = std::fopen(output.c_str(), "rb");
  if (file == nullptr) return fail(platform::IoError::from_errno(errno).text());
  // The reader takes over the open file and closes it when destroyed. It is shared because the
  // request body's callback below holds it too.
  auto reader = std::make_shared<ProgressReader>(file, result.encrypted_size,
                                                 [app, track_text = args.track_id](std::uint64_t sent, std::uint64_t total) {
                                                   app.emit(kUploadProgressEvent, app::json{{"trackId", track_text},
                                                                                            {"sent", sent},
                                                                                            {"total", total}});
                                                 });

  // Upsert is off, so this request does not ask storage to replace an object already at the path.
  platform::HttpRequest req =
      storage_upload_request({args.supabase_url, result.storage_path, args.access_token, args.anon_key,
                              "application/octet-stream", result.encrypted_size, /*upsert=*/false});
  req.body = platform::RequestBody{result.encrypted_size,
                                   [reader](std::span<std::uint8_t> buf) { return reader->read(buf); }, nullptr};
  const platform::HttpResult answer = platform::http_send(req);
  // Both holders of the reader have to let go before the file is closed, and that happens before
  // it is deleted. The answer is examined afterwards, so a refused upload cleans up in the same
  // way.
  req.body.reset();
  reader.reset();
  output_guard.now();

  if (auto st = storage_upload_outcome(answer); !st) return std::move(st).take_error();
  return result;
}

Result<UploadResult> upload_worker(const app::AppHandle& app, const std::filesystem::path& staging,
                                   const FinishArgs& args) {
  // Set up before the first check, so a bad id, a bad header value or a missing account key also
  // removes the staged plaintext.
  RemoveOnExit staging_guard(staging);

  auto user = Uuid::parse(args.user_id);
  if (!user) return fail(std::string(kInvalidId));
  auto track = Uuid::parse(args.track_id);
  if (!track) return fail(std::string(kInvalidId));
  if (auto st = check_header_values({{"API key", args.anon_key}, {"access token", args.access_token}}); !st) {
    return std::move(st).take_error();
  }

  std::optional<e2ee::AccountKey> account = e2ee::load_stored_key(*user);
  if (!account) return fail("Set up encryption before uploading.");

  auto output = staging;
  // The output sits beside the staging file under the same stem: "dir/abc.tmp" would become
  // "dir/abc.svxe".
  output.replace_extension(".svxe");
  // In place before encryption starts, so a partly written output is removed when encryption
  // fails.
  RemoveOnExit output_guard(output);

  auto written = e2ee::encrypt_track_file(staging, output, *track);
  // The plaintext goes as soon as it has been read, whether or not encryption succeeded, and does
  // not wait for the upload to end.
  staging_guard.now();
  if (auto* e = std::get_if<e2ee::E2eeError>(&written)) return fail(e->text());
  auto& info = std::get<e2ee::EncryptedTrackFileInfo>(written);

  // The track, file and account key ids are bound in as authenticated data, so the sealed key
  // opens only when the same three ids are supplied.
  const e2ee::SealedKey sealed = e2ee::aes_gcm_seal(account->key, info.file_key.span(),
                                                    e2ee::file_key_aad(*track, info.file_id, account->key_id));
  // Only the sealed form is needed from here on, so the plain file key is cleared before the slow
  // network part.
  info.file_key.clear();

  UploadResult result;
  result.storage_path = user->to_string() + "/" + track->to_string() + ".svxe";
  result.encryption_version = e2ee::kTrackFormatVersion;
  result.key_id = account->key_id.to_string();
  result.file_id = info.file_id.to_string();
  result.wrapped_file_key = base64_encode(sealed);
  result.chunk_size = info.chunk_size;
  result.plaintext_size = info.plaintext_size;
  // Computed from the plaintext and chunk sizes, not measured on disk. It serves as the upload's
  // declared length and as the total in progress events.
  result.encrypted_size = e2ee::encrypted_track_size(info.plaintext_size, info.chunk_size);
  // Drops the account key before the upload; its id was copied into the result above, which is why
  // this cannot move up.
  account.reset();

  return send_track_file(app, output, args, std::move(result));
}

Result<UploadResult> upload_finish(const app::AppHandle& app, UploadState& state, const FinishArgs& args) {
  auto staging = state.take(args.token);
  if (!staging) return fail(std::string(kUnknownUpload));
  // The staging path is copied into the job, but the app handle and the arguments are borrowed, so
  // they must outlive it.
  return app.runtime().run_blocking([&app, path = *staging, &args] { return upload_worker(app, path, args); });
}

}  // namespace sonvex::commands::upload

sonvex::Result<sonvex::commands::upload::FinishArgs> sonvex::app::JsonDecode<sonvex::commands::upload::FinishArgs>::decode(
    const json& v) {
  commands::upload::FinishArgs a;
  auto st = decode_record(v, "struct FinishArgs",
                          {field("token", a.token), field("userId", a.user_id), field("trackId", a.track_id),
                           field("supabaseUrl", a.supabase_url), field("anonKey", a.anon_key),
                           field("accessToken", a.access_token)});
  if (!st) return std::move(st).take_error();
  return a;
}
