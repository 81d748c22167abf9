#include "playback/server.hpp"
#include "shell/desktop/startup.hpp"

namespace sonvex::desktop {

Status start_playback(const app::AppHandle& app) {
  // Binds 127.0.0.1 on a port the system chooses and starts the detached
  // `sonvex-playback` thread; then the playback commands can reach it.
  auto server = playback::start_playback_server();
  if (!server) return std::move(server).take_error();
  app.states().manage(std::move(*server));
  return {};
}

}  // namespace sonvex::desktop
