/*
 * Stores plugin handlers by full command name and wraps plain command handlers so that they answer
 * an invocation at once or from a task. add builds the key itself, while find expects the finished
 * name.
 */
#include "shell/core/plugin.hpp"

namespace sonvex::shell {

PluginHandler run_at_once(app::AppHandle app, app::CommandHandler handler) {
  return [app = std::move(app), handler = std::move(handler)](app::Invocation inv) {
    app::run_and_answer(app, handler, inv);
  };
}

PluginHandler run_as_task(app::AppHandle app, app::CommandHandler handler) {
  return [app = std::move(app), handler = std::move(handler)](app::Invocation inv) {
    // The task gets its own copies of app and handler, because the stored handler may be called
    // again while earlier tasks still run.
    app.runtime().spawn([app, handler, inv = std::move(inv)]() mutable { app::run_and_answer(app, handler, inv); });
  };
}

std::string plugin_command_name(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

void PluginCommands::add(std::string_view plugin, std::string_view command, PluginHandler handler) {
  // A second registration under the same name replaces the first.
  m_handlers.insert_or_assign(plugin_command_name(plugin, command), std::move(handler));
}

const PluginHandler* PluginCommands::find(std::string_view full_name) const {
  auto it = m_handlers.find(full_name);
  return it == m_handlers.end() ? nullptr : &it->second;
}

}  // namespace sonvex::shell
