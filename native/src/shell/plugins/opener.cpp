/*
 * Opens addresses from the page with the desktop's handler, once they pass the check for what may
 * leave the program, and supplies the page script that goes with the command.
 */
#include "shell/page/page_scripts.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    SystemOpener* opener = &shell.opener();
    commands.add(name(), "open_url", run_at_once(shell.app(), [opener](app::Call& c) -> app::CommandResult {
                   SONVEX_TRY(url, c.text("url"));
                   // Must stay ahead of the opener call: a refused address never reaches the
                   // system.
                   if (!may_hand_to_system(url)) return fail("Not allowed to open url " + url);
                   if (auto opened = opener->open_url(url); !opened) return std::move(opened).take_error();
                   return app::Reply::null();
                 }));
  }

  std::string page_script() const override { return std::string(page::opener_script()); }
};

}  // namespace

std::unique_ptr<Plugin> opener() { return std::make_unique<OpenerPlugin>(); }

}  // namespace sonvex::shell::plugins
