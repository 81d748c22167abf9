#pragma once
// Staged uploads: the map from upload token to staging file, shared by the
// four upload commands. Its lock is held for single map operations only,
// and for the one deletion of upload_cancel.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sonvex::commands::upload {

class UploadState {
 public:
  void insert(std::string token, std::filesystem::path staging);
  // The staging path of a staged upload; tokens are compared as exact text.
  std::optional<std::filesystem::path> find(std::string_view token) const;
  // Removes the entry and hands its staging file to the caller.
  std::optional<std::filesystem::path> take(std::string_view token);
  // Removes the entry and deletes its staging file; an unknown token is no error.
  void cancel(std::string_view token);

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::filesystem::path, std::less<>> m_sessions;
};

}  // namespace sonvex::commands::upload
