#include "commands/upload/storage_request.hpp"

#include <chrono>

namespace sonvex::commands::upload {
namespace {

constexpr auto kUploadTimeout = std::chrono::seconds(3600);

Error answered(long status, const std::string& body) {
  return fail("Upload failed (" + std::to_string(status) + "). " + body);
}

}  // namespace

Status check_header_values(std::initializer_list<HeaderValue> values) {
  for (const auto& [label, value] : values) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != value.npos) {
      return fail("The " + std::string(label) + " can't be sent: it contains a line break or NUL character.");
    }
  }
  return {};
}

platform::HttpRequest storage_upload_request(const StorageUpload& upload) {
  std::string_view base = upload.supabase_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  platform::HttpRequest req;
  req.method = "POST";
  req.url = std::string(base).append("/storage/v1/object/tracks/").append(upload.path);
  req.headers = {
      {"Authorization", "Bearer " + std::string(upload.access_token)},
      {"apikey", std::string(upload.anon_key)},
      {"Content-Type", std::string(upload.content_type)},
      {"Content-Length", std::to_string(upload.length)},
      {"x-upsert", upload.upsert ? "true" : "false"},
  };
  req.timeout = kUploadTimeout;
  return req;
}

Status storage_upload_outcome(const platform::HttpResult& answer) {
  if (!answer) {
    const auto& err = answer.error();
    if (err.kind == platform::HttpError::Kind::Status) return answered(err.status, err.body_text());
    return fail("Upload failed: " + err.text());
  }
  const auto& resp = answer.response();
  if (resp.status < 200 || resp.status > 299) return answered(resp.status, platform::text_if_utf8(resp.body));
  return {};
}

}  // namespace sonvex::commands::upload
