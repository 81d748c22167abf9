#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    ShellServices* s = &shell;
    commands.add(name(), "restart", run_at_once(shell.app(), [s](app::Call&) -> app::CommandResult {
                   // After this answer: the windows close, the loop stops and
                   // the program starts afresh.
                   s->loop().post([s] { s->restart(); });
                   return app::Reply::null();
                 }));
  }
};

}  // namespace

std::unique_ptr<Plugin> process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace sonvex::shell::plugins
