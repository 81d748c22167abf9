#include "shell/gtk/glib_main_loop.hpp"

#include <glib.h>

namespace sonvex::shell::gtk {

void GlibMainLoop::post(std::function<void()> job) {
  using Job = std::function<void()>;
  // Idle sources of one priority run in the order they were added, so
  // answers and events posted from one thread keep their order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace sonvex::shell::gtk
