/*
 * Prepares an application handle before commands run: one function fills its state registry with
 * new objects, the other readies the data and cache directories and clears what earlier runs left.
 */
#include "app/startup.hpp"

#include "commands/folders/state.hpp"
#include "commands/keys/state.hpp"
#include "commands/media/manifest.hpp"
#include "commands/media/offline_dir.hpp"
#include "commands/upload/staging.hpp"
#include "commands/upload/upload_state.hpp"
#include "platform/file_system.hpp"

namespace sonvex::app {

void register_managed_states(const AppHandle& app) {
  // The registry keys on the type, so calling this twice keeps the first objects.
  app.states().manage(std::make_shared<commands::keys::KeysState>());
  app.states().manage(std::make_shared<commands::media::DownloadsState>());
  app.states().manage(std::make_shared<commands::upload::UploadState>());
  app.states().manage(std::make_shared<commands::folders::FolderSyncState>());
}

void prepare_app_directories(const AppHandle& app) {
  // A failure is dropped, and the cleanups below still run.
  if (auto data = app.app_data_dir()) (void)platform::create_private_directory(*data);
  if (auto cache = app.app_cache_dir()) (void)platform::create_private_directory(*cache);
  commands::media::remove_leftovers(app);
  commands::folders::remove_leftovers(app);
  commands::upload::remove_leftovers(app);
}

}  // namespace sonvex::app
