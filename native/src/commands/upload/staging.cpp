/*
 * Gives each upload a random token and an empty file, and keeps the pair in UploadState.
 * upload_begin has to come first, because upload_append writes only to a path it finds under the
 * token. remove_leftovers works on the directory alone and never looks at the state, so it has to
 * run before the first upload_begin.
 */
#include "commands/upload/staging.hpp"

#include "common/uuid.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::upload {

Result<std::string> upload_begin(const app::AppHandle& app, UploadState& state) {
  std::string token = Uuid::random_v4().to_string();
  auto cache = app.app_cache_dir();
  if (!cache) return std::move(cache).take_error();
  const auto dir = *cache / "upload";
  if (auto st = platform::create_directories(dir); !st) return std::move(st).take_error();
  auto staging = dir / (token + ".part");
  if (auto st = platform::create_empty_file(staging); !st) return std::move(st).take_error();
  // Registered last, so a failure in a step above leaves no token that names a missing file.
  state.insert(token, std::move(staging));
  return token;
}

Status upload_append(UploadState& state, const app::Payload& body, const app::Headers& headers) {
  auto token = app::header_text(headers, kUploadTokenHeader);
  if (!token) return fail("Missing upload token");
  auto staging = state.find(*token);
  if (!staging) return fail(std::string(kUnknownUpload));
  // A body of another kind gives a null pointer here and is refused before the file is touched.
  const auto* bytes = std::get_if<Bytes>(&body);
  if (bytes == nullptr) return fail("Expected raw bytes");
  return platform::append_to_existing_file(*staging, *bytes);
}

void upload_cancel(UploadState& state, std::string_view token) { state.cancel(token); }

void remove_leftovers(const app::AppHandle& app) {
  auto cache = app.app_cache_dir();
  if (!cache) return;
  auto dir = platform::Directory::open(*cache / "upload", /*follow_links=*/false);
  if (!dir) return;
  dir->for_each([&](const platform::Directory::Entry& e) {
    // Goes by kind, not by name: entries without the .part ending are removed as well.
    if (e.info.kind != platform::FileKind::Directory) dir->remove_quietly(e.name);
  });
}

}  // namespace sonvex::commands::upload
