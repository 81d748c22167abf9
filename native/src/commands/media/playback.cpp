/*
 * Turns a request to play one track into a loopback URL. The ids are parsed and the source
 * resolved on the calling task; reading keys and opening files is left to the blocking pool. There
 * a plain local file or an encrypted source becomes a session, which enters the server's table
 * under a fresh token, and the URL carries that token.
 */
#include "commands/media/playback.hpp"

#include "platform/file_system.hpp"
#include "playback/content_type.hpp"
#include "playback/token.hpp"

namespace sonvex::commands::media {
namespace {

// The extension of a synced original as the content-type rule reads it: the
// text after the last "." of the file name, none for a name without one or
// a dot-file like ".flac".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  // "a.tar.gz" gives "gz". A name ending in a dot, such as "song.", has the extension ".", so the
  // answer is an empty text and not none.
  const std::string ext = path.filename().extension().string();
  if (ext.empty()) return std::nullopt;
  return ext.substr(1);
}

}  // namespace

Result<std::string> playback_open(const app::AppHandle& app, const playback::PlaybackServer& server,
                                  const OpenArgs& args) {
  const auto user_id = Uuid::parse(args.user_id);
  if (!user_id) return fail(std::string(kInvalidId));
  const auto track_id = Uuid::parse(args.track_id);
  if (!track_id) return fail(std::string(kInvalidId));

  std::string content_type = playback::content_type_for(args.format);
  auto source = resolve_source(app, args.source, *user_id, args.user_id, args.track_id);
  if (!source) return std::move(source).take_error();
  // A synced original is typed by its own file name, which overrides the format the page sent. The
  // path has to be read here, because the job below moves the source away.
  if (args.source.kind == SourceArg::Kind::Synced) content_type = playback::content_type_for(extension_of(source->path()));

  // The job borrows these locals by reference and moves the source and the content type out of
  // them, so it must run once and finish before this function returns.
  return app.runtime().run_blocking([&server, &user_id, &track_id, &args, &source, &content_type] {
    return open_playback_session(server, *user_id, *track_id, args.encryption, std::move(source).value(),
                                 std::move(content_type));
  });
}

Result<std::string> open_playback_session(const playback::PlaybackServer& server, const Uuid& user_id,
                                          const Uuid& track_id, const std::optional<keys::EncryptionInfo>& encryption,
                                          playback::TrackSource source, std::string content_type) {
  playback::SessionPtr session;
  if (!encryption) {
    if (source.is_remote()) return fail(std::string(kPlainRemote));
    // Opened and checked once; the session reads what was checked.
    auto opened = source.open_local();
    if (!opened) return std::move(opened).take_error();
    // Read before the opened file is moved into the session, which needs the length at
    // construction.
    const std::uint64_t total = opened->info.size;
    session = std::make_shared<playback::PlaybackSession>(std::nullopt, std::move(content_type), std::move(source), total);
    session->adopt_local_file(std::move(opened).value());
  } else {
    auto key = keys::resolve_file_key(user_id, track_id, *encryption);
    if (!key) return std::move(key).take_error();
    const auto file_id = Uuid::parse(encryption->file_id);
    if (!file_id) return fail(std::string(kInvalidId));
    auto opened = keys::open_encrypted_source(std::move(source), std::move(key).value(), track_id, *file_id,
                                              encryption->chunk_size, encryption->plaintext_size,
                                              std::move(content_type));
    if (auto* e = std::get_if<playback::PlaybackError>(&opened)) return fail(e->text());
    session = std::move(std::get<playback::SessionPtr>(opened));
  }

  std::string token = playback::draw_token();
  // The URL is built first because the insert below moves the token away.
  std::string url = playback::playback_url(server.port, token);
  server.sessions->insert(std::move(token), std::move(session));
  return url;
}

void playback_clear(const playback::PlaybackServer& server) { server.sessions->clear(); }

}  // namespace sonvex::commands::media
