/*
 * Assembles the desktop program and runs it. Plugins, managed states, the command handler and the
 * setup step go into a ShellBuilder, the context is built on its own thread, and build joins the
 * two into a shell that runs until its loop ends. The process then either re-executes its program
 * file or exits with 0. Test overrides, empty when started through app_main, replace the updater's
 * settings and the HTTP scope on the way.
 */
#include <cstdlib>

#include "app/access_list.hpp"
#include "app/config.hpp"
#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "app/updater/updater.hpp"
#include "platform/process.hpp"
#include "shell/core/fatal.hpp"
#include "shell/desktop/startup.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::desktop {

void app_main(std::vector<std::string> args) { run(args, {}); }

shell::ShellOptions shell_options(const std::vector<std::string>& args, bool automation_switch) {
  shell::ShellOptions options;
  // Starts at 1, since args[0] is the program itself and not a switch.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (automation_switch && args[i] == kAutomationSwitch) options.automation = true;
  }
#ifdef SONVEX_DEV_FRONTEND
  options.dev_url = std::string(app::config::kDevUrl);
#endif
  return options;
}

// The arguments as the plugins see them, without the automation switch. When the switch is not
// enabled it stays in as ordinary text, and args[0] is kept whatever it says.
std::vector<std::string> launch_args(const std::vector<std::string>& args, bool automation_switch) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0 || !automation_switch || args[i] != kAutomationSwitch) out.push_back(args[i]);
  }
  return out;
}

// A later start only brings the existing main window forward; its launch is not looked at here.
// The window may already be gone, and then nothing happens.
void on_second_instance(shell::ShellServices& shell, const platform::Launch&) {
  shell::WindowControl* main = shell.windows().window("main");
  if (main == nullptr) return;
  main->unminimize();
  main->focus();
}

void run(const std::vector<std::string>& args, const TestOverrides& overrides) {
  // Read now: once an update has replaced the file, the link names the old one.
  const auto executable = platform::current_executable();
  const platform::Launch launch{platform::working_directory(), launch_args(args, overrides.automation_switch)};

  shell::ShellBuilder builder;

  // Plugins, in this order: single instance, updater, process, deep link,
  // HTTP, opener, dialog.
  builder.plugin(shell::plugins::single_instance(std::string(app::config::kIdentifier), launch, on_second_instance));
  // When the executable's path could not be read, the updater is configured with an empty one.
  auto updater = app::updater::configured_settings(executable ? *executable : std::filesystem::path());
  if (overrides.updater_endpoint) updater.endpoints = {*overrides.updater_endpoint};
  if (overrides.updater_pubkey) updater.pubkey_base64 = *overrides.updater_pubkey;
  updater.network = overrides.network;
  builder.plugin(shell::plugins::updater(std::move(updater)));
  builder.plugin(shell::plugins::process());
  std::vector<std::string> schemes(std::begin(app::config::kDeepLinkSchemes), std::end(app::config::kDeepLinkSchemes));
  builder.plugin(shell::plugins::deep_link(std::move(schemes), launch.args));
  shell::plugins::ScopeCheck scope = [](std::string_view url) { return app::access_list::check_http_url(url); };
  if (overrides.site_domain) {
    std::vector<std::string> allow{"https://www." + *overrides.site_domain + "/*", "https://" + *overrides.site_domain + "/*"};
    scope = [allow](std::string_view url) { return app::access_list::check_http_url_in(allow, url); };
  }
  builder.plugin(shell::plugins::http(std::move(scope), overrides.network));
  builder.plugin(shell::plugins::opener());
  builder.plugin(shell::plugins::dialog());

  // Managed states, before anything can call a command.
  app::register_managed_states(builder.app());

  // The dispatcher lives inside the handler. Its result goes back to the router, which answers
  // "not found" on false.
  builder.invoke_handler(
      [dispatcher = app::Dispatcher(builder.app())](app::Invocation inv) { return dispatcher.invoke(std::move(inv)); });
  builder.setup(app_setup);

  app::GeneratedContext context = build_context_on_startup_thread(app::embedded_site());

  auto shell = builder.build(std::move(context), shell_options(args, overrides.automation_switch));
  if (!shell) shell::fatal("error while running " + std::string(app::config::kProductName) + ": " + shell.error());
  (*shell)->run();
  // Without a known path there is nothing to execute, so a requested restart becomes a plain exit.
  if ((*shell)->restart_requested() && executable) {
    // The program file as it is now (an update may have replaced it), with
    // the same arguments and environment.
    auto st = platform::reexec(*executable, args);
    // A successful reexec has replaced this process, so coming back from it is handled as a
    // failure.
    shell::fatal(st.error());
  }
  shell::exit_process(0);
}

}  // namespace sonvex::desktop
