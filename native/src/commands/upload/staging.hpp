#pragma once
// Staging an upload: the page streams the chosen file into
// <cache>/upload/<token>.part, slice by slice, before it asks for the
// encrypted upload.

#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/invocation.hpp"
#include "commands/upload/upload_state.hpp"
#include "common/result.hpp"

namespace sonvex::commands::upload {

inline constexpr std::string_view kUploadTokenHeader = "x-upload-token";
inline constexpr std::string_view kUnknownUpload = "Unknown upload";

// A new staged upload with an empty staging file; its token.
Result<std::string> upload_begin(const app::AppHandle& app, UploadState& state);
// Appends the raw body to the staging file named by the x-upload-token header.
Status upload_append(UploadState& state, const app::Payload& body, const app::Headers& headers);
// Drops a staged upload and its staging file.
void upload_cancel(UploadState& state, std::string_view token);

// Removes what staged uploads of an earlier run left in <cache>/upload (the
// tokens that named them are gone with that run), for start-up.
void remove_leftovers(const app::AppHandle& app);

}  // namespace sonvex::commands::upload
