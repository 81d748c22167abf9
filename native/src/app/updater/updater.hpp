#pragma once
// The updater: reads the manifest from the configured endpoints (https
// only), offers a version newer than the running one, and installs it on
// Linux by replacing the program file with the downloaded one, but only
// once its minisign signature has verified against the configured public
// key and vouches for that version and that file (release.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/updater/manifest.hpp"
#include "platform/http_client.hpp"

namespace sonvex::app::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey_base64;        // base64 of a minisign public-key file; empty: none
  std::string current_version;      // the running program's
  std::string target;               // the manifest's platform key
  std::filesystem::path program;    // the file an update replaces
  platform::HttpNetwork network;
};

// The settings compiled into this build, for `program`.
UpdaterSettings configured_settings(std::filesystem::path program);

// The update on offer when the first endpoint that answers names a version
// newer than the current one; none when it does not. Fails when no endpoint
// gives a usable manifest.
Result<std::optional<UpdateManifest>> check_for_update(const UpdaterSettings& settings);

struct InstallEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;  // the download is complete
};

// Checks what the signature vouches for (check_release), downloads the
// package, verifies it and replaces the program file. On any failure the
// program file is left as it was and nothing of the download remains.
Status download_and_install(const UpdaterSettings& settings, const UpdateManifest& update, const InstallEvents& events);

}  // namespace sonvex::app::updater
