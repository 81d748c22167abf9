/*
 * Makes the program the user's handler for its URI schemes in two steps: it writes a desktop
 * entry, then names that entry as the default in mimeapps.list. The order matters, since a failed
 * entry write ends the call before the list could point at it. Both base directories are looked up
 * before the disk is touched. The entry is replaced whole, while the list is loaded, changed and
 * saved.
 */
#include "shell/gtk/url_scheme_registration.hpp"

#include <glib.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/paths.hpp"
#include "shell/core/desktop_entry.hpp"

namespace sonvex::shell::gtk {

namespace {

constexpr const char* kDefaultGroup = "Default Applications";

struct KeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

// Takes ownership of `error`: the message is copied out before it is freed, so callers must not
// use the pointer afterwards. A null error gives "<what>: failed".
Error from_gerror(GError* error, std::string_view what) {
  std::string message = std::string(what) + ": " + (error ? error->message : "failed");
  if (error) g_error_free(error);
  return fail(std::move(message));
}

// A directory that already exists leaves `ec` clear and so counts as success.
Status make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(dir.string() + ": " + ec.message());
  return {};
}

// Sets the default handler of each scheme, keeping everything else the
// file holds. A file that cannot be read as a key file is left alone.
Status set_defaults(const std::filesystem::path& list, std::span<const std::string_view> schemes) {
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  GError* error = nullptr;
  // Without these flags GLib drops comments and translated keys on loading, and the save below
  // would lose them from the user's file.
  if (!g_key_file_load_from_file(file.get(), list.c_str(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                 &error)) {
    // A missing file is no failure: the empty key file is filled and the save creates it.
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return from_gerror(error, list.string());
    g_error_free(error);
  }
  for (std::string_view scheme : schemes) {
    // Scheme "foo" gives the key x-scheme-handler/foo; a value already under that key is replaced.
    const std::string type = "x-scheme-handler/" + std::string(scheme);
    g_key_file_set_string(file.get(), kDefaultGroup, type.c_str(), std::string(kUrlHandlerDesktopId).c_str());
  }
  // The pointer may still hold the error freed above, and GLib requires it to be null on entry.
  error = nullptr;
  if (!g_key_file_save_to_file(file.get(), list.c_str(), &error)) return from_gerror(error, list.string());
  return {};
}

}  // namespace

Status register_url_schemes(std::string_view product, std::span<const std::string_view> schemes,
                            const std::filesystem::path& executable) {
  auto data = platform::user_data_dir();
  if (!data) return std::move(data).take_error();
  auto config = platform::user_config_dir();
  if (!config) return std::move(config).take_error();

  const auto apps = *data / "applications";
  if (auto st = make_dirs(apps); !st) return st;
  const std::string entry = url_handler_desktop_entry(product, executable.string(), schemes);
  const auto entry_path = apps / kUrlHandlerDesktopId;
  GError* error = nullptr;
  if (!g_file_set_contents(entry_path.c_str(), entry.data(), static_cast<gssize>(entry.size()), &error)) {
    return from_gerror(error, entry_path.string());
  }
  if (auto st = make_dirs(*config); !st) return st;
  return set_defaults(*config / "mimeapps.list", schemes);
}

}  // namespace sonvex::shell::gtk
