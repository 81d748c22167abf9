/*
 * Answers the "version" command of the "app" plugin with app::config::kVersion as a JSON string;
 * the handler reads no arguments and the plugin keeps no state.
 */
#include "app/config.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    commands.add(name(), "version", run_at_once(shell.app(), [](app::Call&) -> app::CommandResult {
                   return app::Reply(app::json(std::string(app::config::kVersion)));
                 }));
  }
};

}  // namespace

std::unique_ptr<Plugin> app() { return std::make_unique<AppPlugin>(); }

}  // namespace sonvex::shell::plugins
