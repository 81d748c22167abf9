/*
 * Passes one call of the page through the access check, then to a plugin's handler or to the
 * program's own. Refused calls and unknown names are answered here, through a responder kept aside
 * before the invocation is moved away.
 */
#include "shell/core/router.hpp"

#include "app/access_list.hpp"
#include "app/dispatcher.hpp"

namespace sonvex::shell {

void route_invocation(app::Invocation inv, const Caller& caller, const PluginCommands& plugins,
                      const InvokeHandler& own_commands) {
  auto responder = inv.responder;
  if (auto allowed = app::access_list::check_command(caller.window, caller.local_page, inv.name); !allowed) {
    responder->settle(app::Answer::error(allowed.error()));
    return;
  }
  if (app::access_list::is_plugin_command(inv.name)) {
    if (const PluginHandler* handler = plugins.find(inv.name)) {
      (*handler)(std::move(inv));
      return;
    }
    responder->settle(app::Answer::error(app::command_not_found(inv.name)));
    return;
  }
  // Copied first, because the invocation is moved into own_commands even when that returns false.
  const std::string name = inv.name;
  if (!own_commands || !own_commands(std::move(inv))) {
    responder->settle(app::Answer::error(app::command_not_found(name)));
  }
}

}  // namespace sonvex::shell
