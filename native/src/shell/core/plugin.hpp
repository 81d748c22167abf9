#pragma once
// Shell plugins. A plugin is one small module: a name, the commands it
// registers (the page calls them as "plugin:<name>|<command>"), and
// optionally a script that the shell injects into the application's pages
// at document start.
//
// The shell checks the access list before a plugin command runs; a plugin
// never sees a call the list refuses, nor one from outside the main
// window's application pages.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "platform/single_instance.hpp"
#include "shell/core/main_loop.hpp"
#include "shell/core/resources.hpp"
#include "shell/core/system_opener.hpp"
#include "shell/core/window_host.hpp"

namespace sonvex::shell {

class EventListeners;

// Takes one invocation and settles it, now or later.
using PluginHandler = std::function<void(app::Invocation)>;

// Adapters for the common cases: run the handler at once on the main thread,
// or as a task on the async runtime (for work that blocks).
PluginHandler run_at_once(app::AppHandle app, app::CommandHandler handler);
PluginHandler run_as_task(app::AppHandle app, app::CommandHandler handler);

// Every plugin command, by full name "plugin:<plugin>|<command>".
class PluginCommands {
 public:
  void add(std::string_view plugin, std::string_view command, PluginHandler handler);
  const PluginHandler* find(std::string_view full_name) const;

 private:
  std::map<std::string, PluginHandler, std::less<>> m_handlers;
};

std::string plugin_command_name(std::string_view plugin, std::string_view command);

// What a plugin may use of the running shell. Everything here is used on
// the main thread, except app(), loop().post(), resources() and
// send_to_callback(), which work anywhere.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual app::AppHandle app() const = 0;
  virtual MainLoop& loop() = 0;
  virtual SystemOpener& opener() = 0;
  virtual EventListeners& listeners() = 0;
  virtual WindowHost& windows() = 0;
  virtual ResourceTable& resources() = 0;
  // A plugin's own channel to one callback of the main window's page (the
  // id the page registered with its bridge), outside the access list:
  // download progress, for one.
  virtual void send_to_callback(std::uint64_t callback, const app::json& payload) = 0;
  // Hands a launch forwarded by a later start to every plugin's
  // on_second_instance, in registration order.
  virtual void second_instance(const platform::Launch& launch) = 0;
  // Closes every window; once the event loop has stopped the program starts
  // afresh.
  virtual void restart() = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once while the shell is built, before any page exists.
  virtual void initialise(ShellServices& shell, PluginCommands& commands) = 0;
  // Injected into every application page at document start, after the
  // shell's own bridge; empty for none.
  virtual std::string page_script() const { return {}; }
  // A later start of the program handed its launch over (main thread).
  virtual void on_second_instance(ShellServices& /*shell*/, const platform::Launch& /*launch*/) {}
};

}  // namespace sonvex::shell
