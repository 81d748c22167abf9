/*
 * Runs the application's window on GTK and WebKitGTK. The builder collects plugins and hooks,
 * build() turns them into one shared state object, and run() posts the setup hook and enters the
 * GTK loop, which stops once the last window is destroyed. The page comes from a custom scheme or
 * a development server and calls the program through a second scheme; answers go back on the
 * request itself, while events and channel messages are evaluated as scripts in the main window's
 * page. Messages from other threads are posted to the loop with a weak reference to the shared
 * state.
 */
#include "shell/gtk/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>

#include "common/ascii.hpp"
#include "platform/file_system.hpp"
#include "platform/graphics.hpp"
#include "shell/core/events.hpp"
#include "shell/core/fatal.hpp"
#include "shell/core/ipc.hpp"
#include "shell/core/render_policy.hpp"
#include "shell/core/responder.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/gio_opener.hpp"
#include "shell/gtk/glib_main_loop.hpp"
#include "shell/gtk/script_dialogs.hpp"
#include "shell/gtk/web_process_env.hpp"
#include "shell/gtk/x11_time.hpp"
#include "shell/page/page_scripts.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell {

namespace {

constexpr std::string_view kMainWindow = "main";
// Has to match the selector in install_window_style, or the window loses its black background.
constexpr const char* kWindowStyleClass = "sonvex-window";

// Keeps a variable that is not set (nullopt) apart from one that is set but empty.
std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Decided once: what GL the web process would get does not change while
// the program runs.
bool gl_is_software() {
  static const bool software = software_gl(GlFacts{environment("LIBGL_ALWAYS_SOFTWARE"),
                                                   environment("GALLIUM_DRIVER"), platform::has_render_node()});
  return software;
}

AppOrigin embedded_origin() { return AppOrigin{std::string(kAppScheme), "localhost", std::nullopt}; }

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  // WebKit takes a copy of the error, so the caller still frees its own.
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers a scheme request with `body`; the page sees Content-Type only when
// it is among the response's headers.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type, Bytes body,
                 const std::string* allow_origin, std::string_view policy = {}) {
  // The bytes move to the heap and the GBytes frees them with its last reference. WebKit reads the
  // stream after this function has returned, so a pointer into the parameter would dangle.
  auto* owned = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Given for IPC answers, which the page fetches from another origin: without the first header
  // WebKit would keep the answer from the page's code. The second keeps answers out of the caches,
  // so a repeated call reaches the program again.
  if (allow_origin != nullptr) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  }
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
  // Takes over `headers`, which is why they are not released with the rest below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Lists the headers in the order WebKit gives them, with names in lower case, since HTTP header
// names do not depend on case. A name that occurs twice gives two entries, and a request without
// headers an empty list.
app::Headers request_headers(WebKitURISchemeRequest* request) {
  app::Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.push_back({ascii_lowercase(name), value});
  return out;
}

// The whole request body; none when it cannot be read.
std::optional<Bytes> request_body(WebKitURISchemeRequest* request) {
  Bytes out;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // No stream means a request without a body: that is an empty result, not a failure.
  if (stream == nullptr) return out;
  std::array<std::uint8_t, 65536> buffer;
  bool ok = true;
  for (;;) {
    GError* error = nullptr;
    // A read may return fewer bytes than the buffer holds, so only 0 marks the end of the stream;
    // a short read just means another round.
    const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
    if (n < 0) {
      g_error_free(error);
      ok = false;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  g_object_unref(stream);
  // What was read before the failure is dropped, so a cut-off payload cannot pass for a whole one.
  if (!ok) return std::nullopt;
  return out;
}

// The style applies to the whole screen, so the first window installs it for later ones as well.
// Needs an initialised GTK, which build() sees to before any window can be made.
void install_window_style() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window.sonvex-window { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Sets the icon for windows that have none of their own. Empty bytes leave GTK's default as it
// was.
void set_default_icon(ByteView png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    // The pixbuf belongs to the loader; GTK takes a reference of its own, so the loader can be
    // released below.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// A window that is not realised yet has no GdkWindow and counts as having none of the state flags.
GdkWindowState window_state(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
}


// Reads and changes one GTK window for the rest of the shell. It holds a bare pointer and takes no
// reference, so it must not outlive the widget; its owner is the Window record, which
// on_window_destroy frees.
class GtkWindowControl final : public WindowControl {
 public:
  explicit GtkWindowControl(GtkWidget* window) : m_window(window) {}

  // GTK reports sizes and positions in logical units, and they are multiplied by the whole-number
  // scale factor here: a window 1280 wide at scale 2 gives an inner_width of 2560. Until the
  // window is realised, the positions and the outer size keep the defaults of WindowFacts.
  WindowFacts facts() const override {
    WindowFacts f;
    GtkWindow* w = GTK_WINDOW(m_window);
    const GdkWindowState state = window_state(m_window);
    const char* title = gtk_window_get_title(w);
    f.title = title ? title : "";
    f.maximized = gtk_window_is_maximized(w);
    f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    f.focused = gtk_window_is_active(w);
    // GTK still calls an iconified widget visible, so the minimised state is taken out here.
    f.visible = gtk_widget_get_visible(m_window) && !f.minimized;
    f.decorated = gtk_window_get_decorated(w);
    f.resizable = gtk_window_get_resizable(w);
    f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    f.closable = gtk_window_get_deletable(w);
    f.enabled = gtk_widget_get_sensitive(m_window);
    f.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    const int scale = gtk_widget_get_scale_factor(m_window);
    f.scale_factor = scale;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    f.inner_width = width * scale;
    f.inner_height = height * scale;
    if (GdkWindow* gdk = gtk_widget_get_window(m_window)) {
      // The origin is that of the contents, while the frame extents below take in the window
      // manager's title bar and borders.
      gdk_window_get_origin(gdk, &x, &y);
      f.inner_x = x * scale;
      f.inner_y = y * scale;
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      f.outer_x = frame.x * scale;
      f.outer_y = frame.y * scale;
      f.outer_width = frame.width * scale;
      f.outer_height = frame.height * scale;
    }
    gboolean dark = FALSE;
    // Reads the preference for a dark theme, not the theme in use: a dark theme chosen by its name
    // alone is reported as false.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    f.dark_theme = dark;
    return f;
  }

  void minimize() override { gtk_window_iconify(GTK_WINDOW(m_window)); }
  void unminimize() override { gtk_window_deiconify(GTK_WINDOW(m_window)); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(GTK_WINDOW(m_window))) {
      gtk_window_unmaximize(GTK_WINDOW(m_window));
    } else {
      gtk_window_maximize(GTK_WINDOW(m_window));
    }
  }
  // Works like the close button: GTK sends the window a delete event from the loop, so the window
  // is still there when this returns.
  void close() override { gtk_window_close(GTK_WINDOW(m_window)); }
  void show() override { gtk_widget_show(m_window); }
  // Window managers may ignore a request to raise a window that carries an old timestamp, hence a
  // fresh one.
  void focus() override { gtk_window_present_with_time(GTK_WINDOW(m_window), gtk::fresh_timestamp(m_window)); }

  // No button event is at hand here, so the pointer is asked for its present state instead.
  // Without a realised window, a seat or a pointer the call does nothing.
  void start_dragging() override {
    GdkWindow* gdk = gtk_widget_get_window(m_window);
    if (gdk == nullptr) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk, nullptr, &mask);
    // The press that asked for the drag is over: a move now would follow the
    // pointer with no button to end it.
    if ((mask & GDK_BUTTON1_MASK) == 0) return;
    int x = 0, y = 0;
    // The move needs root coordinates, which this call gives. The 1 passed below is the button
    // tested above, whose release ends the move.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, x, y, GDK_CURRENT_TIME);
  }

 private:
  GtkWidget* m_window;
};

}  // namespace

// The state behind Shell. It is held by shared_ptr so that posted jobs and the event hook can keep
// weak references and notice when it is gone. GTK and WebKit objects, and with them the window
// list, belong to the main thread; other threads have to go through `loop`.
struct Shell::Impl final : public WindowHost {
  // Signal handlers get a bare pointer to this record, so its address must stay the same:
  // `windows` holds it by unique_ptr and can grow without moving it. on_window_destroy removes it.
  struct Window {
    Impl* shell;
    std::string label;
    GtkWidget* window;
    WebKitWebView* view;
    std::function<bool(const NavigationRequest&)> on_navigation;
    std::unique_ptr<GtkWindowControl> control;
  };

  std::shared_ptr<app::AppContext> ctx;
  app::GeneratedContext context;
  ShellOptions options;
  AppOrigin origin;
  std::vector<std::unique_ptr<Plugin>> plugins;
  PluginCommands commands;
  InvokeHandler invoke;
  SetupHook setup;
  std::shared_ptr<gtk::GlibMainLoop> loop = std::make_shared<gtk::GlibMainLoop>();
  gtk::GioOpener opener;
  EventListeners listeners;
  ResourceTable resources;
  // Set before the windows are destroyed, so that the code after run() can tell a restart from an
  // ordinary end.
  bool restart_requested = false;
  Shell* shell = nullptr;
  // Filled in by build(), as it can only be made once a shared_ptr holds the object. Jobs that may
  // run late take this instead of `this`.
  std::weak_ptr<Impl> weak_self;

  // Made with the first window, together with `content`, and used again for any later one.
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  bool automation_view_given = false;

  Impl(std::shared_ptr<app::AppContext> c, app::GeneratedContext g) : ctx(std::move(c)), context(std::move(g)) {}

  app::AppHandle app() const { return app::AppHandle(ctx); }

  Window* find_window(std::string_view label) {
    for (auto& w : windows) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }

  // --- window host ---------------------------------------------------------

  WindowControl* window(std::string_view label) override {
    Window* w = find_window(label);
    return w != nullptr ? w->control.get() : nullptr;
  }

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& w : windows) out.push_back(w->label);
    return out;
  }

  struct DialogRun {
    std::function<void(std::optional<std::vector<std::string>>)> done;
  };

  // Takes over the record, as a dialog is answered once. Any response but accept, the title bar's
  // close button included, gives nullopt, which is not the same as an empty list.
  static void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      chosen.emplace();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* it = files; it != nullptr; it = it->next) {
        chosen->emplace_back(static_cast<char*>(it->data));
        // The names and the list are both the caller's to free; the string made above is a copy.
        g_free(it->data);
      }
      g_slist_free(files);
    }
    // The modal dialog goes away before the callback runs, so whatever `done` starts does not
    // happen behind it.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    run->done(std::move(chosen));
  }

  // Returns at once; `done` gets the answer later, from the loop. An unknown `parent` is no error:
  // the dialog then has no owner window.
  void open_dialog(std::string_view parent, const OpenDialogSpec& spec,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    Window* owner = find_window(parent);
    const GtkFileChooserAction action =
        spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = !spec.title.empty() ? spec.title : (spec.directory ? "Choose a folder" : "Open");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), owner != nullptr ? GTK_WINDOW(owner->window) : nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
        spec.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
    // The answer is read as file names and not as URIs, so entries without a local path are kept
    // out.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!spec.default_path.empty()) {
      // An existing directory is opened as it is; any other path is taken as a file to preselect.
      // So "/music" shows that folder, while "/music/a.flac" shows "/music" with the file
      // selected.
      if (g_file_test(spec.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, spec.default_path.c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, spec.default_path.c_str());
      }
    }
    for (const auto& f : spec.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Extensions come without their dot: "mp3" becomes "*.mp3". A lone "*" stays as it is,
        // since "*.*" would leave out names without a dot.
        const std::string pattern = ext == "*" ? "*" : "*." + ext;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      // The chooser takes over the filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(chooser, filter);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogRun{std::move(done)});
    gtk_window_present_with_time(GTK_WINDOW(dialog), gtk::fresh_timestamp(owner ? owner->window : dialog));
  }

  // --- channels, second starts, restart -----------------------------------

  void deliver_to_callback(std::uint64_t callback, const std::string& payload) {
    Window* main = find_window(kMainWindow);
    // Without a main window the message is dropped, not kept for a later one.
    if (main == nullptr) return;
    // The callback is passed as the only target, so channel messages use the same delivery script
    // as events.
    const std::string script = event_delivery_script("channel", payload, {{callback, 0}});
    webkit_web_view_evaluate_javascript(main->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void send_to_callback(std::uint64_t callback, const app::json& payload) {
    // Turned into text on the calling thread, so a posted job holds no reference to `payload`.
    // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw instead.
    std::string text = payload.dump(-1, ' ', false, app::json::error_handler_t::replace);
    // Delivered at once here, and so ahead of messages that other threads have posted but the loop
    // has not run yet.
    if (loop->on_main_thread()) {
      deliver_to_callback(callback, text);
      return;
    }
    loop->post([weak = weak_self, callback, text = std::move(text)] {
      if (auto s = weak.lock()) s->deliver_to_callback(callback, text);
    });
  }

  void second_instance(const platform::Launch& launch) {
    // Plugins are told in the order of the list, the built-in ones first.
    for (auto& p : plugins) p->on_second_instance(*shell, launch);
  }

  void restart() {
    restart_requested = true;
    // Closing the last window stops the loop; run() then returns.
    std::vector<GtkWidget*> all;
    // Destroying a window removes its record from `windows` by way of on_window_destroy, so the
    // widgets are copied out first; destroying them inside this loop would change the vector under
    // it.
    for (auto& w : windows) all.push_back(w->window);
    for (GtkWidget* w : all) gtk_widget_destroy(w);
    // With no window there is no destroy handler to stop the loop, so it is stopped here.
    if (all.empty()) gtk_main_quit();
  }

  void deliver_event(std::string_view event, const std::string& payload) {
    Window* main = find_window(kMainWindow);
    if (main == nullptr) return;
    // Without a listener no script is built or run, so an event nobody waits for costs the page
    // nothing.
    const auto targets = listeners.targets(event);
    if (targets.empty()) return;
    const std::string script = event_delivery_script(event, payload, targets);
    webkit_web_view_evaluate_javascript(main->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // --- the application origin ---------------------------------------------

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Checked against the embedded origin even when the shell runs on a development URL, since the
    // scheme is registered in both cases. Another host under the same scheme is answered as not
    // found.
    if (uri == nullptr || !embedded_origin().contains(uri)) {
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not an application page");
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = self->context.assets.serve(path ? path : "/");
    if (!asset) {
      finish_error(request, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
      return;
    }
    // No allowed origin is passed, since the page and its assets share one. The policy goes out
    // with each asset served here, and on_decide_policy relies on it to tell the top document from
    // a frame.
    finish_with(request, 200, asset->content_type, std::move(asset->body), nullptr, kFramePolicy);
  }

  // --- the page's calls ---------------------------------------------------

  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    IpcRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    req.method = method ? method : "";
    req.uri = uri ? uri : "";
    req.headers = request_headers(request);

    IpcCaller caller;
    // These facts come from WebKit and not from the request's own headers: which view sent the
    // request, and which address the main view shows now. Without a main window the caller keeps
    // its default values.
    if (Window* main = self->find_window(kMainWindow)) {
      caller.from_main_view = webkit_uri_scheme_request_get_web_view(request) == main->view;
      const char* page = webkit_web_view_get_uri(main->view);
      caller.page_url = page ? page : "";
    }
    // Nothing of a refused call is read or answered in a way its page could
    // see: no Access-Control-Allow-Origin, no message.
    if (!admit_ipc_caller(req, caller, self->origin)) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused");
      return;
    }

    // Keeps the request alive after this handler returns. `finish` drops the reference, so it has
    // to run exactly once for each request: if it never ran the request would leak, and a second
    // run would release a reference it does not hold.
    g_object_ref(request);
    // Runs on the main thread, perhaps long after this call (a task).
    auto finish = [weak = self->weak_self, request](app::Answer answer) {
      if (auto shell = weak.lock()) {
        IpcResponse r = encode_ipc_answer(std::move(answer));
        const std::string allow = shell->origin.text();
        finish_with(request, r.status, r.content_type, std::move(r.body), &allow);
      }
      // Dropped also when the shell is gone and nothing can be answered any more.
      g_object_unref(request);
    };
    auto body = request_body(request);
    if (!body) {
      // The caller has been admitted by now, so it gets a readable error answer instead of the
      // bare refusal above.
      finish(app::Answer::error("invalid IPC request: the payload could not be read"));
      return;
    }
    req.body = std::move(*body);
    auto decoded = decode_ipc_request(std::move(req));
    if (!decoded) {
      finish(app::Answer::error(decoded.error()));
      return;
    }
    app::Invocation inv;
    inv.name = std::move(decoded->name);
    inv.payload = std::move(decoded->payload);
    inv.headers = std::move(decoded->headers);
    // The call may be answered on another thread, but `finish` touches WebKit objects, so the
    // responder is given the loop to bring the answer back.
    inv.responder = main_thread_responder(self->loop, finish);
    route_invocation(std::move(inv), Caller{kMainWindow, true}, self->commands, self->invoke);
  }

  // --- automation (tests) -------------------------------------------------

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Window* main = self->find_window(kMainWindow);
    // A session drives the window's own view, and there is just one to give: a second request, or
    // one made before the window exists, gets null.
    if (main == nullptr || self->automation_view_given) return nullptr;
    self->automation_view_given = true;
    return main->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    const std::string name(self->context.product_name);
    webkit_application_info_set_name(info, name.c_str());
    const auto& v = self->context.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  // --- the web context ----------------------------------------------------

  Status ensure_web_context() {
    // Called for each new window but does its work once. Every failure below returns before
    // web_context is set, so a later call starts from the beginning.
    if (web_context != nullptr) return {};
    auto data = app().app_data_dir();
    if (!data) return std::move(data).take_error();
    auto cache = app().app_cache_dir();
    if (!cache) return std::move(cache).take_error();
    // The page's local storage, cookies and caches stay across restarts.
    const auto data_dir = *data / "webview";
    const auto cache_dir = *cache / "webview";
    // Made here, private, before the web view makes them with its own modes:
    // they will hold the session's tokens.
    if (auto st = platform::create_directories(data_dir); !st) return st;
    if (auto st = platform::create_directories(cache_dir); !st) return st;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    // Without this WebKitGTK keeps cookies in memory, and they would be gone after a restart.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (data_dir / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // One page from memory, kept for the life of the window: no back/forward
    // copies of earlier documents, and the smallest memory cache.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string app_scheme(kAppScheme);
    const std::string ipc_scheme(kIpcScheme);
    // Both schemes have to be known before a view loads a page. The handlers get a bare `this`, so
    // this object has to live as long as the context can still ask them.
    webkit_web_context_register_uri_scheme(web_context, app_scheme.c_str(), on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context, ipc_scheme.c_str(), on_ipc_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure, so that the page has what WebKit keeps for secure contexts and is not seen as mixed
    // content. CORS-enabled, so that the page may fetch from the IPC scheme at all; the
    // Access-Control-Allow-Origin header set in finish_with then decides whether it can read the
    // answer.
    for (const std::string* s : {&app_scheme, &ipc_scheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, s->c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s->c_str());
    }
    install_download_handler(web_context);
    // This is one half of the switch: create_window also has to make the view as controlled by
    // automation, from the same option.
    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content = webkit_user_content_manager_new();
    // Adds a script that runs in the top frame before any code of the document itself, so the page
    // finds the bridge ready. Frames inside the page do not get it.
    auto add_script = [this](const std::string& source) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    // The views are made with the same choice (create_window).
    add_script(page::bridge_script(origin, !gl_is_software()));
    // Scripts run in the order they are added, so the bridge is in place before the first plugin's
    // script. A plugin with nothing to add returns an empty string.
    for (const auto& p : plugins) {
      if (std::string s = p->page_script(); !s.empty()) add_script(s);
    }
    return {};
  }

  // --- windows ------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // Returning TRUE means that the decision has been made here; FALSE leaves it to WebKit, which
    // goes on with the navigation.
    auto* w = static_cast<Window*>(data);
    // Decisions about responses are left to WebKit: they carry no navigation action to read below.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationRequest request;
    request.url = uri ? uri : "";
    request.user_gesture = webkit_navigation_action_is_user_gesture(action);
    // WebKitGTK does not say which frame a navigation is for. A new window is
    // a top document of its own. Frames of the embedded pages are held to
    // kFramePolicy before WebKit asks here, so a navigation to an address it
    // does not admit is the top document's. The development server's pages
    // come without that policy: there only a new window is known to be one.
    const bool frames_policed = !w->shell->options.dev_url;
    // False means "not known to be the top document", not "a frame". In the embedded pages, an
    // address the policy admits may be meant for either, so it gives false, while one it does not
    // admit gives true. With a development URL every plain navigation gives false.
    request.main_frame = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         (frames_policed && !frame_policy_admits(request.url, w->shell->origin));
    // Asked before new windows are refused, so the callback hears of those too and can act on
    // their address. Without a callback the navigation is allowed.
    const bool stay = w->on_navigation ? w->on_navigation(request) : true;
    // The application has one window: a request for another is never granted.
    if (!stay || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Commit is the moment the new document replaces the old one. Clearing sooner would cut off a
    // page still in use, and clearing at the end of the load could drop listeners the new page has
    // already registered.
    auto* w = static_cast<Window*>(data);
    // A new document: the old one's listeners are gone with it.
    if (event == WEBKIT_LOAD_COMMITTED && w->label == kMainWindow) w->shell->listeners.clear();
  }

  // Reached when the page closes itself with window.close(). Destroying the window leads on to
  // on_window_destroy, which does the rest.
  static void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Window*>(data)->window); }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Read now because `w` is freed further down while the shell is still needed after that.
    Impl* self = w->shell;
    // The view goes after its window; nothing it signals on the way may
    // reach the record freed here.
    g_signal_handlers_disconnect_by_data(w->view, w);
    if (w->label == kMainWindow) self->listeners.clear();
    // Frees the record and its window control, so `w` must not be used from here on.
    std::erase_if(self->windows, [w](const auto& p) { return p.get() == w; });
    if (self->windows.empty()) gtk_main_quit();
  }

  Status create_window(const WindowSpec& spec) {
    // Windows are looked up by label and the first match wins, so a second one with the same label
    // could never be reached.
    if (find_window(spec.label) != nullptr) return fail("a window labelled `" + spec.label + "` already exists");
    if (auto st = ensure_web_context(); !st) return st;

    // Lets the page start playback without a click or key press first.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // These properties can only be given when the view is made, hence g_object_new instead of
    // setters afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "website-policies", policies, "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (options.dev_url) webkit_settings_set_enable_developer_extras(settings, TRUE);
    // Compositing on a software rasterizer only adds memory and CPU to what
    // a plain paint shows; on a GPU WebKit's own choice stands.
    if (gl_is_software()) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Without this the view would be white until the page first paints.
    const GdkRGBA black{0.0, 0.0, 0.0, 1.0};
    webkit_web_view_set_background_color(view, &black);

    install_window_style();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), kWindowStyleClass);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    // The flag tells GTK that only the minimum size counts; the zeros in the other members are
    // ignored.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // The record is stored before the signals are connected and the page is loaded: the handlers
    // get a pointer to it, and the page's first calls look up the main window by its label.
    auto w = std::make_unique<Window>(
        Window{this, spec.label, window, view, spec.on_navigation, std::make_unique<GtkWindowControl>(window)});
    Window* raw = w.get();
    windows.push_back(std::move(w));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), raw);
    gtk::show_script_dialogs_in(view, GTK_WINDOW(window));

    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    // The path is appended as it stands, with no separator put in. The load comes last, when the
    // handlers and scripts are in place.
    const std::string url = origin.text() + spec.path;
    webkit_web_view_load_uri(view, url.c_str());
    return {};
  }
};

// --- builder ----------------------------------------------------------------

struct ShellBuilder::Parts {
  // Made with the builder and not in build(), so that app() can hand out handles before there is a
  // shell.
  std::shared_ptr<app::AppContext> ctx = std::make_shared<app::AppContext>();
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke;
  SetupHook setup;
};

ShellBuilder::ShellBuilder() : m(std::make_unique<Parts>()) {}
ShellBuilder::~ShellBuilder() = default;

app::AppHandle ShellBuilder::app() const { return app::AppHandle(m->ctx); }

// The order of these calls counts: plugins are initialised, and their page scripts added, in the
// same order.
ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  m->plugins.push_back(std::move(plugin));
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
  m->invoke = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  m->setup = std::move(hook);
  return *this;
}

// Moves the plugins and hooks out of the builder, so one builder is good for one call. Returns a
// failure, and no shell, when there is no display or the development URL cannot be read.
Result<std::unique_ptr<Shell>> ShellBuilder::build(app::GeneratedContext context, ShellOptions options) {
  // Comes before GTK starts: child processes inherit the environment as it is when they are made,
  // and changing it once other threads run would be a race.
  gtk::set_web_process_environment();
  // The checking form reports a missing display; plain gtk_init would end the process and leave
  // the caller nothing to report.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }
  auto impl = std::make_shared<Shell::Impl>(m->ctx, std::move(context));
  impl->weak_self = impl;
  // The origin chosen here is the one create_window loads its page from and the one IPC answers
  // are allowed to.
  if (options.dev_url) {
    auto dev = origin_of(*options.dev_url);
    if (!dev) return fail("invalid development URL: " + *options.dev_url);
    impl->origin = *dev;
  } else {
    impl->origin = embedded_origin();
  }
  impl->options = std::move(options);
  impl->invoke = std::move(m->invoke);
  impl->setup = std::move(m->setup);
  // The built-in plugins go in ahead of the application's own, which puts their set-up and page
  // scripts first.
  impl->plugins.push_back(plugins::event());
  impl->plugins.push_back(plugins::app());
  impl->plugins.push_back(plugins::resources());
  impl->plugins.push_back(plugins::window());
  for (auto& p : m->plugins) impl->plugins.push_back(std::move(p));
  m->plugins.clear();

  set_default_icon(impl->context.window_icon_png);

  auto shell = std::make_unique<Shell>(impl);
  // Set before the plugins are initialised, since second_instance() passes this pointer on to them
  // without a check.
  impl->shell = shell.get();
  for (auto& p : impl->plugins) p->initialise(*shell, impl->commands);

  // Events may come from any thread and at any time, also while the shell
  // is going away.
  std::weak_ptr<Shell::Impl> weak = impl;
  // The hook sits in the context, which the state object itself owns, so a strong pointer here
  // would form a cycle and neither would ever be freed. Handles to the context may also outlive
  // the shell; their events are then dropped.
  m->ctx->events = [weak](std::string_view name, const app::json& payload) {
    auto self = weak.lock();
    if (!self) return;
    std::string text = payload.dump(-1, ' ', false, app::json::error_handler_t::replace);
    if (self->loop->on_main_thread()) {
      self->deliver_event(name, text);
      return;
    }
    // The name is copied, because the view it came in may end with this call.
    self->loop->post([weak, event = std::string(name), text = std::move(text)] {
      if (auto s = weak.lock()) s->deliver_event(event, text);
    });
  };
  return shell;
}

// --- shell ------------------------------------------------------------------

Shell::Shell(std::shared_ptr<Impl> impl) : m(std::move(impl)) {}
Shell::~Shell() = default;

void Shell::run() {
  // The setup hook runs once the loop is running.
  m->loop->post([this] {
    if (!m->setup) return;
    // By now run() is inside the loop and has no way to return the failure to its caller, so it is
    // handed to fatal().
    if (auto st = m->setup(*this); !st) fatal("Failed to setup app: error encountered during setup hook: " + st.error());
  });
  // Returns after gtk_main_quit(), which is called when the last window is destroyed, or by
  // restart() when there is none.
  gtk_main();
}

const AppOrigin& Shell::origin() const { return m->origin; }
const app::GeneratedContext& Shell::context() const { return m->context; }
Status Shell::create_window(const WindowSpec& spec) { return m->create_window(spec); }
// Goes through the application handle and not straight to deliver_event, which has to run on the
// main thread.
void Shell::emit(std::string_view event, const app::json& payload) { m->app().emit(event, payload); }
app::AppHandle Shell::app() const { return m->app(); }
MainLoop& Shell::loop() { return *m->loop; }
SystemOpener& Shell::opener() { return m->opener; }
EventListeners& Shell::listeners() { return m->listeners; }
// The state object is itself the window host, so what a caller sees here is the live window list.
WindowHost& Shell::windows() { return *m; }
ResourceTable& Shell::resources() { return m->resources; }
void Shell::send_to_callback(std::uint64_t callback, const app::json& payload) { m->send_to_callback(callback, payload); }
void Shell::second_instance(const platform::Launch& launch) { m->second_instance(launch); }
void Shell::restart() { m->restart(); }
bool Shell::restart_requested() const { return m->restart_requested; }

}  // namespace sonvex::shell
