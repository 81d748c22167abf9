// The updater plugin.
//
//   check {}  -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download_and_install {rid, onEvent}  -> null once the new program file
//       is in place; progress goes to the page's callback `onEvent`:
//       {event: "Started", data: {contentLength}}, {event: "Progress",
//       data: {chunkLength}} …, {event: "Finished"}
//
// The program is not restarted here: the page asks the process plugin.

#include "app/updater/updater.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

// An update that check found, kept in the resource table under the number the page gets.
// Installing does not remove it, so after a failure the page can try again with the same number.
struct OfferedUpdate {
  app::updater::UpdateManifest manifest;
  // Held for the whole download and installation, so that one offer is not installed twice at
  // once.
  std::mutex installing;
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(app::updater::UpdaterSettings settings) : m_settings(std::move(settings)) {}

  std::string_view name() const override { return "updater"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    ShellServices* s = &shell;
    // Points into this plugin, so the plugin must outlive both commands.
    const auto* settings = &m_settings;
    commands.add(name(), "check", run_as_task(shell.app(), [s, settings](app::Call& c) -> app::CommandResult {
                   // The check runs through the runtime's blocking call, and its result is awaited
                   // here before the task goes on.
                   auto found = c.app().runtime().run_blocking([settings] { return app::updater::check_for_update(*settings); });
                   if (!found) return std::move(found).take_error();
                   // Two levels: the outer result tells whether the check worked, the inner one
                   // whether there is an update. None is a null answer, not an error.
                   if (!*found) return app::Reply::null();
                   auto offer = std::make_shared<OfferedUpdate>();
                   offer->manifest = std::move(**found);
                   // Refers to the manifest after its move into the offer; `found` no longer holds
                   // it.
                   const auto& m = offer->manifest;
                   app::json answer = {{"rid", 0},
                                       {"currentVersion", settings->current_version},
                                       {"version", m.version.text},
                                       {"date", m.pub_date ? app::json(*m.pub_date) : app::json()},
                                       {"body", m.notes},
                                       {"rawJson", m.raw}};
                   // Replaces the 0 set above, so the page receives the real number.
                   answer["rid"] = s->resources().add(offer);
                   return app::Reply(std::move(answer));
                 }));

    commands.add(name(), "download_and_install",
                 run_as_task(shell.app(), [s, settings](app::Call& c) -> app::CommandResult {
                   SONVEX_TRY(rid, c.u64("rid"));
                   SONVEX_TRY(channel, c.arg<std::optional<std::uint64_t>>("onEvent"));
                   auto offer = s->resources().get<OfferedUpdate>(rid);
                   if (!offer) return fail("This update is no longer available; check for updates again.");
                   // Tries the lock without waiting: a second call for the same offer fails at
                   // once instead of queueing behind the first and installing again.
                   std::unique_lock busy(offer->installing, std::try_to_lock);
                   if (!busy) return fail("This update is already being installed.");
                   // Without `onEvent` the events are dropped and the installation runs just the
                   // same.
                   auto send = [s, channel](app::json event) {
                     if (channel) s->send_to_callback(*channel, event);
                   };
                   app::updater::InstallEvents events;
                   // A length the server did not give is passed on as null, so the page must be
                   // ready for a download of unknown size.
                   events.started = [send](std::optional<std::uint64_t> length) {
                     send({{"event", "Started"},
                           {"data", {{"contentLength", length ? app::json(*length) : app::json()}}}});
                   };
                   events.progress = [send](std::uint64_t n) {
                     send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
                   };
                   events.finished = [send] { send({{"event", "Finished"}}); };
                   auto st = c.app().runtime().run_blocking([&]() -> Status {
                     return app::updater::download_and_install(*settings, offer->manifest, events);
                   });
                   if (!st) return std::move(st).take_error();
                   return app::Reply::null();
                 }));
  }

 private:
  app::updater::UpdaterSettings m_settings;
};

}  // namespace

std::unique_ptr<Plugin> updater(app::updater::UpdaterSettings settings) {
  return std::make_unique<UpdaterPlugin>(std::move(settings));
}

}  // namespace sonvex::shell::plugins
