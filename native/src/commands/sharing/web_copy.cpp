/*
 * Streams the decrypted bytes of an encrypted track into one storage upload. The command checks
 * the ids, the object path and the header values, resolves the source, and packs everything into a
 * job that owns its data. On the blocking pool the job resolves the file key, opens the source as
 * a session and hands that session to the request body, which decrypts as the HTTP client reads.
 */
#include "commands/sharing/web_copy.hpp"

#include "commands/upload/storage_request.hpp"
#include "platform/http_client.hpp"
#include "playback/session_table.hpp"
#include "playback/stream_body.hpp"

namespace sonvex::commands::sharing {
namespace {

constexpr std::size_t kMaxExtension = 16;

// Written out instead of using std::isalnum, whose answer depends on the locale and which is
// undefined for negative char values.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// With 36-character ids the prefix is 36 + 5 + 36 + 1 = 78 characters long. A path of that prefix
// and "mp3" leaves a 3-character extension and passes, while "tar.gz" fails on its dot.
bool web_copy_path_ok(std::string_view path, const Uuid& user_id, const Uuid& track_id) {
  const std::string prefix = user_id.to_string() + "/web/" + track_id.to_string() + ".";
  // The prefix test must come before the substr below, which would throw on a path shorter than
  // the prefix.
  if (!path.starts_with(prefix) || path.find("..") != path.npos) return false;
  const std::string_view extension = path.substr(prefix.size());
  if (extension.empty() || extension.size() > kMaxExtension) return false;
  for (char c : extension) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}

Status web_copy_upload(const app::AppHandle& app, const WebCopyArgs& args) {
  const auto user = Uuid::parse(args.user_id);
  if (!user) return fail(std::string(kInvalidId));
  const auto track = Uuid::parse(args.track_id);
  if (!track) return fail(std::string(kInvalidId));
  if (!web_copy_path_ok(args.path, *user, *track)) return fail(std::string(kInvalidWebCopyPath));
  // These three texts become request headers, so they are checked before the source is resolved or
  // a key is read.
  if (auto st = upload::check_header_values({{"content type", args.content_type},
                                              {"API key", args.anon_key},
                                              {"access token", args.access_token}});
      !st) {
    return st;
  }

  auto source = media::resolve_source(app, args.source, *user, args.user_id, args.track_id);
  if (!source) return std::move(source).take_error();

  // Filled by position, so the order here must follow the members of WebCopyJob. Several
  // neighbours are plain strings, and swapping two of them would still compile.
  WebCopyJob job{*user,
                 *track,
                 args.encryption,
                 std::move(*source),
                 args.path,
                 args.content_type,
                 args.supabase_url,
                 args.anon_key,
                 args.access_token};
  // The job is moved into the closure, so the blocking work does not depend on the locals of this
  // function.
  return app.runtime().run_blocking([job = std::move(job)] { return web_copy_job(job); });
}

Status web_copy_job(const WebCopyJob& job) {
  auto file_key = keys::resolve_file_key(job.user_id, job.track_id, job.encryption);
  if (!file_key) return std::move(file_key).take_error();
  const auto file_id = Uuid::parse(job.encryption.file_id);
  if (!file_id) return fail(std::string(kInvalidId));

  // The job is const, so the source is copied here, while the file key is moved on and not left
  // behind in this scope.
  auto opened = keys::open_encrypted_source(job.source, std::move(*file_key), job.track_id, *file_id,
                                            job.encryption.chunk_size, job.encryption.plaintext_size, job.content_type);
  if (auto* e = std::get_if<playback::PlaybackError>(&opened)) return fail(e->text());
  // The only holders of the session are this scope and the request body
  // below; both are gone, and the file key with them, when the job returns.
  playback::SessionPtr session = std::move(std::get<playback::SessionPtr>(opened));
  // Taken before the session is moved into the body. It is the plaintext length, used both as the
  // declared upload size and as the end of the streamed range.
  const std::uint64_t total = session->total();

  // With upsert on, sharing a track again replaces the object already stored at that path.
  platform::HttpRequest req = upload::storage_upload_request(
      {job.supabase_url, job.path, job.access_token, job.anon_key, job.content_type, total, /*upsert=*/true});
  // The copy passes each chunk once; it keeps no more decrypted bytes than a
  // playing session may.
  req.body = playback::StreamBody::request_body(std::move(session), 0, total, playback::CacheBudget{}.session_bytes);
  return upload::storage_upload_outcome(platform::http_send(req));
}

}  // namespace sonvex::commands::sharing

using sonvex::app::decode_record;
using sonvex::app::field;
using sonvex::app::json;

// The entries stand in the declared order of the struct, which the array form relies on; moving
// one changes which element fills which member.
sonvex::Result<sonvex::commands::sharing::WebCopyArgs>
sonvex::app::JsonDecode<sonvex::commands::sharing::WebCopyArgs>::decode(const json& v) {
  commands::sharing::WebCopyArgs a;
  auto st = decode_record(v, "struct WebCopyArgs",
                          {field("userId", a.user_id), field("trackId", a.track_id), field("source", a.source),
                           field("encryption", a.encryption), field("path", a.path),
                           field("contentType", a.content_type), field("supabaseUrl", a.supabase_url),
                           field("anonKey", a.anon_key), field("accessToken", a.access_token)});
  if (!st) return std::move(st).take_error();
  return a;
}
