// The device and debug commands: device_info describes this computer for a
// bug report; debug_log and debug_selftest_stream are the native halves of
// the page's debug log and playback self-test and do nothing with what they
// are given.

#include "app/command_modules.hpp"
#include "app/device_commands.hpp"
#include "app/dispatcher.hpp"

namespace sonvex::app {

json device_info(const platform::SystemSources& sources) {
  const platform::SystemDescription d = platform::describe_system(sources);
  json out = json::object();
  out["os"] = "Linux";
  out["os_version"] = d.os_version;
  out["model"] = d.model;
  out["arch"] = d.arch;
  return out;
}

void register_device_commands(CommandTable& table) {
  table.add("device_info", Runs::AtOnce, [](Call&) -> CommandResult { return Reply(device_info()); });
  table.add("debug_log", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(message, c.text("message"));
    (void)message;  // accepted and dropped: the native core keeps no log
    return Reply::null();
  });
  table.add("debug_selftest_stream", Runs::AtOnce, [](Call& c) -> CommandResult {
    (void)c.app();
    return Reply::null();
  });
}

}  // namespace sonvex::app
