/*
 * Lets the page subscribe to native events and drop those subscriptions, both through the shell's
 * one listener registry. The page names an event and a handler number, and gets the registry's
 * result back as JSON; to unsubscribe it gives the event name and an eventId.
 */
#include "shell/core/events.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    EventListeners* listeners = &shell.listeners();
    commands.add(name(), "listen", run_at_once(shell.app(), [listeners](app::Call& c) -> app::CommandResult {
                   SONVEX_TRY(event, c.text("event"));
                   SONVEX_TRY(handler, c.u64("handler"));
                   return app::Reply(app::json(listeners->listen(std::move(event), handler)));
                 }));
    commands.add(name(), "unlisten", run_at_once(shell.app(), [listeners](app::Call& c) -> app::CommandResult {
                   SONVEX_TRY(event, c.text("event"));
                   SONVEX_TRY(id, c.u64("eventId"));
                   // The lookup has no result here, so the page gets null either way.
                   listeners->unlisten(event, id);
                   return app::Reply::null();
                 }));
  }
};

}  // namespace

std::unique_ptr<Plugin> event() { return std::make_unique<EventPlugin>(); }

}  // namespace sonvex::shell::plugins
