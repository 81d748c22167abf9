/*
 * Fills a command table module by module; add() replaces an entry of the same name, so the last
 * registration would win.
 */
#include "app/command_modules.hpp"

#include "app/dispatcher.hpp"

namespace sonvex::app {

void register_all_commands(CommandTable& table) {
  commands::keys::register_commands(table);
  commands::upload::register_commands(table);
  commands::media::register_commands(table);
  commands::sharing::register_commands(table);
  commands::folders::register_commands(table);
  register_device_commands(table);
}

}  // namespace sonvex::app
