// The test-only command `reader_probe` (option --reader-probe): opens one
// playback session over an offline copy or a URL and reads ranges of its
// plaintext, so that command tests can check the reader from outside.
//
//   {"cmd": "reader_probe", "args": {
//      "userId": "…", "trackId": "…",
//      "source": {"file": "<name in the offline directory>"} | {"url": "…"},
//      "encryption": <EncryptionInfo> | null,       (null: a plain local file)
//      "reads": [[offset, length], …],              (read_plain_range, one session)
//      "stream": [start, end]}}                      (optional: StreamBody over the same session)
//   → {"reads": ["<base64>", …], "stream": "<base64>", "cached": [chunk indexes, first inserted first]}
// A failure answers its message, as the page would see it.

#include <sys/stat.h>

#include "reader_probe.hpp"

#include "app/call.hpp"
#include "commands/keys/track_keys.hpp"
#include "commands/media/offline_dir.hpp"
#include "common/encoding.hpp"
#include "playback/reader.hpp"
#include "playback/stream_body.hpp"

namespace sonvex::tools {
namespace {

using app::json;
using playback::PlaybackError;

app::CommandResult probe(const app::AppHandle& app, const json& args) {
  if (!args.is_object()) return fail("reader_probe: args must be an object");
  auto text = [&](const char* k) { return args.value(k, std::string()); };
  const auto user = Uuid::parse(text("userId"));
  const auto track = Uuid::parse(text("trackId"));
  if (!user || !track) return fail(std::string(kInvalidId));

  const json& src = args.value("source", json::object());
  std::optional<playback::TrackSource> source;
  if (src.contains("url")) {
    source = playback::TrackSource::remote(src["url"].get<std::string>());
  } else {
    auto dir = commands::media::offline_dir(app, *user);
    if (!dir) return std::move(dir).take_error();
    auto name = commands::media::check_file_name(src.value("file", std::string()));
    if (!name) return std::move(name).take_error();
    source = playback::TrackSource::local(*dir / *name);
  }

  playback::SessionPtr session;
  if (args.contains("encryption") && !args["encryption"].is_null()) {
    auto info = app::decode_json<commands::keys::EncryptionInfo>(args["encryption"]);
    if (!info) return std::move(info).take_error();
    auto key = commands::keys::resolve_file_key(*user, *track, *info);
    if (!key) return std::move(key).take_error();
    const auto file_id = Uuid::parse(info->file_id);
    if (!file_id) return fail(std::string(kInvalidId));
    auto opened = commands::keys::open_encrypted_source(*source, std::move(key).value(), *track, *file_id,
                                                        info->chunk_size, info->plaintext_size, "audio/mpeg");
    if (auto* e = std::get_if<PlaybackError>(&opened)) return fail(e->text());
    session = std::get<playback::SessionPtr>(opened);
  } else {
    if (source->is_remote()) return fail("reader_probe: a plain source must be local");
    struct stat st{};
    if (::stat(source->path().c_str(), &st) != 0) return fail(platform::IoError::last().text());
    session = std::make_shared<playback::PlaybackSession>(std::nullopt, "audio/mpeg", *source,
                                                          static_cast<std::uint64_t>(st.st_size));
  }

  json out = json::object();
  out["reads"] = json::array();
  for (const auto& r : args.value("reads", json::array())) {
    auto got = playback::read_plain_range(*session, r.at(0).get<std::uint64_t>(), r.at(1).get<std::uint64_t>());
    if (auto* e = std::get_if<PlaybackError>(&got)) return fail(e->text());
    out["reads"].push_back(base64_encode(std::get<Bytes>(got)));
  }
  if (args.contains("stream")) {
    playback::StreamBody body(session, args["stream"].at(0).get<std::uint64_t>(),
                              args["stream"].at(1).get<std::uint64_t>());
    Bytes all;
    std::uint8_t buf[100000];  // not a multiple of the piece size
    for (;;) {
      auto n = body.read(buf);
      if (auto* e = std::get_if<PlaybackError>(&n)) return fail(e->text());
      if (std::get<std::size_t>(n) == 0) break;
      all.insert(all.end(), buf, buf + std::get<std::size_t>(n));
    }
    out["stream"] = base64_encode(all);
  }
  out["cached"] = session->cache().insertion_order();
  return app::Reply(std::move(out));
}

}  // namespace

void add_reader_probe(app::CommandTable& table) {
  table.add("reader_probe", app::Runs::Task, [](app::Call& c) -> app::CommandResult {
    const json args = std::holds_alternative<json>(c.payload()) ? std::get<json>(c.payload()).value("args", json())
                                                                 : json();
    return c.app().runtime().run_blocking([&] {
      try {
        return probe(c.app(), args);
      } catch (const std::exception& e) {
        return app::CommandResult(fail(std::string("reader_probe: ") + e.what()));
      }
    });
  });
}

}  // namespace sonvex::tools
