#include "app/config.hpp"
#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "shell/core/fatal.hpp"
#include "shell/desktop/startup.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::desktop {

void app_main(std::vector<std::string> args) { run(args); }

shell::ShellOptions shell_options(const std::vector<std::string>& args) {
  shell::ShellOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kAutomationSwitch) options.automation = true;
  }
#ifdef SONVEX_DEV_FRONTEND
  options.dev_url = std::string(app::config::kDevUrl);
#endif
  return options;
}

void run(const std::vector<std::string>& args) {
  shell::ShellBuilder builder;

  // Plugins, in this order: single instance, updater, process, deep link,
  // HTTP, opener, dialog.
  builder.plugin(shell::plugins::opener());

  // Managed states, before anything can call a command.
  app::register_managed_states(builder.app());

  builder.invoke_handler(
      [dispatcher = app::Dispatcher(builder.app())](app::Invocation inv) { return dispatcher.invoke(std::move(inv)); });
  builder.setup(app_setup);

  app::GeneratedContext context = build_context_on_startup_thread(app::embedded_site());

  auto shell = builder.build(std::move(context), shell_options(args));
  if (!shell) shell::fatal("error while running " + std::string(app::config::kProductName) + ": " + shell.error());
  (*shell)->run();
  shell::exit_process(0);
}

}  // namespace sonvex::desktop
