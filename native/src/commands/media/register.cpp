/*
 * Adds the download and playback commands to the command table. Each handler takes what it needs
 * from the call, runs one function of this module and wraps the outcome as a reply. Downloading a
 * track and opening playback are added as tasks, while the listing, removing and clearing commands
 * run at once.
 */
#include "app/command_modules.hpp"
#include "app/dispatcher.hpp"
#include "commands/media/downloads.hpp"
#include "commands/media/playback.hpp"

namespace sonvex::commands::media {

void register_commands(app::CommandTable& table) {
  using app::Call;
  using app::CommandResult;
  using app::Reply;
  using app::Runs;

  table.add("downloads_list", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(list, downloads_list(c.app(), user));
    return Reply(std::move(list));
  });
  table.add("download_remove", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<DownloadsState>());
    SONVEX_TRY(user, c.text("userId"));
    SONVEX_TRY(track, c.text("trackId"));
    // Success carries no value to bind, so the status is tested here: a failure passes its error
    // on, and success answers null.
    if (auto st = download_remove(c.app(), *state, user, track); !st) return std::move(st).take_error();
    return Reply::null();
  });
  table.add("download_track", Runs::Task, [](Call& c) -> CommandResult {
    SONVEX_TRY(args, c.arg<DownloadArgs>("args"));
    SONVEX_TRY(state, c.state<DownloadsState>());
    SONVEX_TRY(entry, download_track(c.app(), *state, args));
    return Reply(entry.to_json());
  });
  table.add("playback_open", Runs::Task, [](Call& c) -> CommandResult {
    SONVEX_TRY(server, c.state<playback::PlaybackServer>("server"));
    SONVEX_TRY(args, c.arg<OpenArgs>("args"));
    SONVEX_TRY(url, playback_open(c.app(), *server, args));
    // Wrapped as a JSON value, so the URL text is encoded as a JSON string.
    return Reply(app::json(url));
  });
  table.add("playback_clear", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(server, c.state<playback::PlaybackServer>("server"));
    playback_clear(*server);
    return Reply::null();
  });
}

}  // namespace sonvex::commands::media
