#pragma once
// Where one admitted call of the page goes:
//
//   "plugin:<name>|<command>"  the access list first ("Command … not allowed
//                              by ACL"), then the plugin's command ("Command …
//                              not found" when no plugin registered it)
//   anything else              the program's command handler ("Command … not
//                              found" when it does not take the name)

#include <functional>
#include <string_view>

#include "app/invocation.hpp"
#include "shell/core/plugin.hpp"

namespace sonvex::shell {

// The program's handler of its own commands: takes the invocation and
// answers it (now or from a task), or returns false having answered nothing.
using InvokeHandler = std::function<bool(app::Invocation)>;

struct Caller {
  std::string_view window;  // the calling window's label
  bool local_page = false;  // the page is one of the application's own
};

void route_invocation(app::Invocation inv, const Caller& caller, const PluginCommands& plugins,
                      const InvokeHandler& own_commands);

}  // namespace sonvex::shell
