#include "shell/desktop/startup.hpp"

namespace sonvex::desktop {

Status start_playback(const app::AppHandle& app) {
  // The loopback playback server slots in here.
  (void)app;
  return {};
}

}  // namespace sonvex::desktop
