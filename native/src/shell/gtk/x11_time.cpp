/*
 * Asks the X server for its time when the widget has an X11 window; otherwise it falls back to
 * GDK_CURRENT_TIME.
 */
#include "shell/gtk/x11_time.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace sonvex::shell::gtk {

guint32 fresh_timestamp(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
#else
  (void)widget;
#endif
  return GDK_CURRENT_TIME;
}

}  // namespace sonvex::shell::gtk
