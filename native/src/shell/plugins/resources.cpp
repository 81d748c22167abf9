/*
 * Lets the page release an entry of the shell's shared resource table by its number, the same
 * table in which the HTTP and updater plugins keep their requests and offers; the answer is null.
 */
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    ResourceTable* table = &shell.resources();
    commands.add(name(), "close", run_at_once(shell.app(), [table](app::Call& c) -> app::CommandResult {
                   SONVEX_TRY(rid, c.u64("rid"));
                   table->close(rid);
                   return app::Reply::null();
                 }));
  }
};

}  // namespace

std::unique_ptr<Plugin> resources() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace sonvex::shell::plugins
