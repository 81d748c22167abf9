#pragma once
// The one request both uploads (an encrypted track, a web copy) send to the
// backend's storage, and how its answer reads:
//
//   POST <supabaseUrl>/storage/v1/object/tracks/<path>
//   Authorization: Bearer <access token>
//   apikey: <anon key>
//   Content-Type: <content type>
//   Content-Length: <length>
//   x-upsert: true | false
//
// Only a 2xx answer stored the object; a redirect is not followed and stores
// nothing. Of the answer's body only the start is read, for a message: a
// large answer after a large upload costs no memory.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/http_client.hpp"

namespace sonvex::commands::upload {

struct HeaderValue {
  std::string_view label;  // how the message names it: "API key"
  std::string_view value;
};

// The first value that holds CR, LF or NUL, which could end its header line
// (or the header block) early and smuggle in headers or a request of its own:
// "The <label> can't be sent: it contains a line break or NUL character."
Status check_header_values(std::initializer_list<HeaderValue> values);

struct StorageUpload {
  std::string_view supabase_url;  // trailing "/" dropped
  std::string_view path;          // inside the `tracks` bucket, as it goes into the URL
  std::string_view access_token;
  std::string_view anon_key;
  std::string_view content_type;
  std::uint64_t length = 0;
  bool upsert = false;
};

// The request without its body; the caller adds a body of `length` bytes.
platform::HttpRequest storage_upload_request(const StorageUpload& upload);

// Null for a 2xx answer; "Upload failed (<status>). <body>" for any other
// answer, "Upload failed: <reason>" when none came. The body is its text
// (empty when that is not UTF-8), cut after at most kBodyInMessage bytes at
// a character boundary and then marked with "…".
Status storage_upload_outcome(const platform::HttpResult& answer);

inline constexpr std::size_t kBodyInMessage = 300;

}  // namespace sonvex::commands::upload
