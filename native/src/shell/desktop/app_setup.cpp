#include "app/config.hpp"
#include "app/startup.hpp"
#include "platform/process.hpp"
#include "shell/core/navigation_guard.hpp"
#include "shell/desktop/startup.hpp"
#include "shell/gtk/url_scheme_registration.hpp"

namespace sonvex::desktop {

Status app_setup(shell::Shell& shell) {
  // This process is the one instance now: no other run uses the directories.
  app::prepare_app_directories(shell.app());

  // 1-5: bind the playback server on 127.0.0.1:0, start its detached
  // `sonvex-playback` thread, register PlaybackServer.
  if (auto st = start_playback(shell.app()); !st) return st;

  // 6: the deep-link scheme; a failure does not stop the start.
  if (auto exe = platform::current_executable()) {
    (void)shell::gtk::register_url_schemes(app::config::kProductName, app::config::kDeepLinkSchemes, *exe);
  }

  // 7: the main window.
  shell::WindowSpec main;
  main.label = "main";
  main.title = std::string(shell.context().product_name);
  main.width = 1280;
  main.height = 820;
  main.min_width = 900;
  main.min_height = 600;
  main.path = "/";
  main.on_navigation = [&shell](const shell::NavigationRequest& request) {
    return shell::navigation_guard(request, shell.origin(), shell.opener());
  };
  return shell.create_window(main);
}

}  // namespace sonvex::desktop
