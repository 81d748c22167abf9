/*
 * Shows a page's script dialogs as modal GTK dialogs and carries the answers back to WebKit. The
 * signal handler builds the dialog and returns at once; the response handler later records the
 * answer and destroys the GTK dialog, and the destroy handler then closes the script dialog, which
 * lets the page's code go on. The two later handlers share one heap record.
 */
#include "shell/gtk/script_dialogs.hpp"

#include <memory>
#include <string>

#include "shell/gtk/x11_time.hpp"

namespace sonvex::shell::gtk {

namespace {

// Freed by on_destroy, so it is still there whenever on_response reads it.
struct Run {
  WebKitScriptDialog* dialog;  // a reference of its own
  GtkWidget* entry = nullptr;  // the prompt's
};

void on_response(GtkDialog* shown, gint response, gpointer data) {
  auto* run = static_cast<Run*>(data);
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(run->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(run->dialog, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, a cancelled prompt answers null.
      if (ok) webkit_script_dialog_prompt_set_text(run->dialog, gtk_entry_get_text(GTK_ENTRY(run->entry)));
      break;
    default:
      break;
  }
  // Runs on_destroy before it returns, so `run` must not be used after this.
  gtk_widget_destroy(GTK_WIDGET(shown));
}

// However the dialog goes (answered, or with its window), the page gets its
// answer: a confirm not answered is refused.
void on_destroy(GtkWidget*, gpointer data) {
  std::unique_ptr<Run> run(static_cast<Run*>(data));
  webkit_script_dialog_close(run->dialog);
  webkit_script_dialog_unref(run->dialog);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* owner = static_cast<GtkWindow*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // "Question?\n\nWhat it means." reads as a heading over its explanation.
  const std::string message = webkit_script_dialog_get_message(dialog);
  // The first blank line splits the text: "Leave?\n\nChanges are lost." gives the heading "Leave?"
  // and, from two characters past the gap, the explanation. Without a gap all of it is the
  // heading.
  const auto gap = message.find("\n\n");
  const std::string heading = gap == std::string::npos ? message : message.substr(0, gap);
  GtkWidget* shown = gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", heading.c_str());
  if (gap != std::string::npos) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shown), "%s", message.substr(gap + 2).c_str());
  }
  const char* title = gtk_window_get_title(owner);
  gtk_window_set_title(GTK_WINDOW(shown), title != nullptr ? title : "");

  // The reference keeps the script dialog alive once this handler has returned, so that the answer
  // can come later.
  auto run = std::make_unique<Run>(Run{webkit_script_dialog_ref(dialog)});
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(shown), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_buttons(GTK_DIALOG(shown), "_Stay on Page", GTK_RESPONSE_CANCEL, "_Leave Page", GTK_RESPONSE_OK,
                             nullptr);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      run->entry = gtk_entry_new();
      if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog)) {
        gtk_entry_set_text(GTK_ENTRY(run->entry), text);
      }
      // Enter in the field then presses the default button, which is set to OK below.
      gtk_entry_set_activates_default(GTK_ENTRY(run->entry), TRUE);
      gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown))), run->entry, FALSE,
                       FALSE, 0);
      [[fallthrough]];
    }
    default:
      gtk_dialog_add_buttons(GTK_DIALOG(shown), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  // From here the record belongs to on_destroy, not to this function.
  Run* raw = run.release();
  g_signal_connect(shown, "response", G_CALLBACK(on_response), raw);
  g_signal_connect(shown, "destroy", G_CALLBACK(on_destroy), raw);
  gtk_widget_show_all(shown);
  if (raw->entry != nullptr) gtk_widget_grab_focus(raw->entry);
  gtk_window_present_with_time(GTK_WINDOW(shown), fresh_timestamp(GTK_WIDGET(owner)));
  // TRUE tells WebKit that the dialog is taken care of, so it shows none of its own.
  return TRUE;
}

}  // namespace

void show_script_dialogs_in(WebKitWebView* view, GtkWindow* owner) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), owner);
}

}  // namespace sonvex::shell::gtk
