/*
 * Hands an address to the desktop's default handler through GLib and turns GLib's error into a
 * failed Status.
 */
#include "shell/gtk/gio_opener.hpp"

#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/web_process_env.hpp"

namespace sonvex::shell::gtk {

Status GioOpener::open_url(std::string_view url) {
  const std::string text(url);
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* launch =
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
  // Has to come before the launch, since the handler gets its environment from this context.
  drop_web_process_environment(launch);
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(text.c_str(), launch, &error);
  g_object_unref(launch);
  if (ok) return {};
  // The text is copied out before the error is freed.
  std::string message = error ? error->message : "cannot open " + text;
  if (error) g_error_free(error);
  return fail(std::move(message));
}

}  // namespace sonvex::shell::gtk
