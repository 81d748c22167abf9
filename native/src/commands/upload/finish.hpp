#pragma once
// Finishing a staged upload: encrypt the staging file into an encrypted
// track file under a fresh file key, seal the key with the account key, and
// store the file in the backend's `tracks` bucket in one streamed POST.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/app_handle.hpp"
#include "app/json_decode.hpp"
#include "commands/upload/upload_state.hpp"
#include "common/result.hpp"

namespace sonvex::commands::upload {

struct FinishArgs {
  std::string token;
  std::string user_id;
  std::string track_id;
  std::string supabase_url;
  std::string anon_key;      // sent as a header only
  std::string access_token;  // sent as a header only
};

struct UploadResult {
  std::string storage_path;
  std::uint8_t encryption_version = 1;
  std::string key_id;
  std::string file_id;
  std::string wrapped_file_key;
  std::uint32_t chunk_size = 0;
  std::uint64_t plaintext_size = 0;
  std::uint64_t encrypted_size = 0;

  app::json to_json() const;
};

inline constexpr std::string_view kUploadProgressEvent = "upload-progress";
inline constexpr std::uint64_t kProgressStep = 262144;

// The request body: the encrypted file, read from disk as the HTTP client
// asks for it. An event goes out when more than 256 KiB have been read since
// the last one, and on every read that finds the end once all is read.
class ProgressReader {
 public:
  using Emit = std::function<void(std::uint64_t sent, std::uint64_t total)>;
  ProgressReader(std::FILE* file, std::uint64_t total, Emit emit) : m_file(file), m_total(total), m_emit(std::move(emit)) {}
  ProgressReader(const ProgressReader&) = delete;
  ProgressReader& operator=(const ProgressReader&) = delete;
  ~ProgressReader() { std::fclose(m_file); }

  Result<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  std::FILE* m_file;
  std::uint64_t m_sent = 0;
  std::uint64_t m_at_last_event = 0;
  std::uint64_t m_total;
  Emit m_emit;
};

// Sends the encrypted file `output` (described by `result`) to storage as
// one POST and deletes it, whatever the answer.
Result<UploadResult> send_track_file(const app::AppHandle& app, const std::filesystem::path& output,
                                     const FinishArgs& args, UploadResult result);

// The job: owns the staging file, which is gone when it returns.
Result<UploadResult> upload_worker(const app::AppHandle& app, const std::filesystem::path& staging,
                                   const FinishArgs& args);

// The command body after its inputs are decoded.
Result<UploadResult> upload_finish(const app::AppHandle& app, UploadState& state, const FinishArgs& args);

}  // namespace sonvex::commands::upload

template <>
struct sonvex::app::JsonDecode<sonvex::commands::upload::FinishArgs> {
  static Result<sonvex::commands::upload::FinishArgs> decode(const json& v);
};
