#include "app/startup.hpp"

#include "commands/folders/state.hpp"
#include "commands/keys/state.hpp"
#include "commands/media/manifest.hpp"
#include "commands/upload/upload_state.hpp"

namespace sonvex::app {

void register_managed_states(const AppHandle& app) {
  app.states().manage(std::make_shared<commands::keys::KeysState>());
  app.states().manage(std::make_shared<commands::media::DownloadsState>());
  app.states().manage(std::make_shared<commands::upload::UploadState>());
  app.states().manage(std::make_shared<commands::folders::FolderSyncState>());
}

}  // namespace sonvex::app
