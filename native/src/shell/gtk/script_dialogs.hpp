#pragma once
// The page's alert, confirm and prompt as dialogs of the window that shows
// the page, titled with the window's own title. WebKitGTK's own are drawn
// inside the view, titled "JavaScript - " and the page's address.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace sonvex::shell::gtk {

// Answers `view`'s script dialogs with modal dialogs of `owner`. The page's
// code waits for the answer, as with WebKit's own; the event loop goes on.
void show_script_dialogs_in(WebKitWebView* view, GtkWindow* owner);

}  // namespace sonvex::shell::gtk
