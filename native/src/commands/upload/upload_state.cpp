/*
 * Keeps the token-to-path map behind one mutex, which each method holds for its whole body. Paths
 * leave as copies or by move, so a caller never holds a reference into the map after the lock is
 * gone.
 */
#include "commands/upload/upload_state.hpp"

#include "platform/file_system.hpp"

namespace sonvex::commands::upload {

void UploadState::insert(std::string token, std::filesystem::path staging) {
  std::lock_guard lock(m_mutex);
  m_sessions.insert_or_assign(std::move(token), std::move(staging));
}

std::optional<std::filesystem::path> UploadState::find(std::string_view token) const {
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(token);
  if (it == m_sessions.end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> UploadState::take(std::string_view token) {
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(token);
  if (it == m_sessions.end()) return std::nullopt;
  auto path = std::move(it->second);
  m_sessions.erase(it);
  return path;
}

void UploadState::cancel(std::string_view token) {
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(token);
  if (it == m_sessions.end()) return;
  // Deleted while the lock is still held, so find can't hand out this path between the deletion
  // and the erase.
  platform::remove_file_quietly(it->second);
  m_sessions.erase(it);
}

}  // namespace sonvex::commands::upload
