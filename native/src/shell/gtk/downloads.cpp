#include "shell/gtk/downloads.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "shell/core/download_names.hpp"

namespace sonvex::shell {

namespace {

// Destinations chosen for downloads still running: two downloads of one
// name at once must not pick the same free name.
std::set<std::string>& in_flight() {
  static std::set<std::string> paths;
  return paths;
}

std::filesystem::path download_dir() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib answers the home directory itself when the folder is not set up.
  if (xdg != nullptr && std::filesystem::path(xdg) != std::filesystem::path(g_get_home_dir())) return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

void forget(WebKitDownload* download) {
  if (auto* path = static_cast<char*>(g_object_get_data(G_OBJECT(download), "sonvex-destination"))) in_flight().erase(path);
}

void on_finished(WebKitDownload* download, gpointer) { forget(download); }

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  g_warning("download failed: %s", error != nullptr ? error->message : "unknown error");
  forget(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto dir = download_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto name = download_file_name(suggested != nullptr ? suggested : "");
  const auto path = free_download_path(dir, name, [](const std::filesystem::path& p) {
    std::error_code e;
    return std::filesystem::exists(std::filesystem::symlink_status(p, e)) || in_flight().count(p.string()) > 0;
  });
  if (ec || !path) {
    g_warning("download not saved: no free name in %s", dir.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Should the name be taken after all (another program), the download fails
  // instead of replacing that file.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  in_flight().insert(path->string());
  g_object_set_data_full(G_OBJECT(download), "sonvex-destination", g_strdup(path->c_str()), g_free);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void install_download_handler(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace sonvex::shell
