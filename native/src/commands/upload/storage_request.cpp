#include "commands/upload/storage_request.hpp"

#include <chrono>

namespace sonvex::commands::upload {
namespace {

constexpr auto kUploadTimeout = std::chrono::seconds(3600);
// After the last byte of a large upload the storage may take minutes to
// answer (it completes the object first), and curl's low-speed check counts
// that quiet wait as a stall: these requests allow a stall of five minutes,
// not the default half minute.
constexpr auto kUploadStallTime = std::chrono::minutes(5);
// Of any answer's body, what a message can show and a little more.
constexpr std::size_t kAnswerKept = 1024;

std::string body_for_message(std::string_view body, bool cut) {
  if (body.size() > kBodyInMessage) {
    std::size_t end = kBodyInMessage;
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xc0) == 0x80) --end;  // not inside a character
    body = body.substr(0, end);
    cut = true;
  }
  std::string text = platform::text_if_utf8(body);
  if (cut && !text.empty()) text.append("\u2026");
  return text;
}

Error answered(long status, std::string_view body, bool cut) {
  return fail("Upload failed (" + std::to_string(status) + "). " + body_for_message(body, cut));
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
  req.limits.low_speed_time = kUploadStallTime;
  req.max_body_kept = kAnswerKept;
  return req;
}

Status storage_upload_outcome(const platform::HttpResult& answer) {
  if (!answer) {
    const auto& err = answer.error();
    if (err.kind == platform::HttpError::Kind::Status) return answered(err.status, err.body, err.body_cut);
    return fail("Upload failed: " + err.text());
  }
  const auto& resp = answer.response();
  if (resp.status < 200 || resp.status > 299) return answered(resp.status, resp.body, resp.body_cut);
  return {};
}

}  // namespace sonvex::commands::upload
