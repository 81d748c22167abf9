#pragma once
// Kept apart because Xlib's headers define macros (Status, None, Bool) that
// clash with ordinary names.

#include <gtk/gtk.h>

namespace sonvex::shell::gtk {

// A timestamp the window manager takes as recent: with an old or missing
// one, focus-stealing prevention may refuse to raise the window.
guint32 fresh_timestamp(GtkWidget* widget);

}  // namespace sonvex::shell::gtk
