#pragma once
// Whether a downloaded file is the whole of what the track's row describes.
// The framing of an answer proves only that the server sent what it meant
// to; a captive portal's page, a file cut short at its source or an
// encrypted file with another key behind it would pass that. So an offline
// copy is recorded only when it is as long as the row says (where the row
// records a size), and, for an encrypted track, when its header agrees with
// the row and its last chunk opens under the track's file key: only a whole
// file written with that key has that chunk. A listing checks again what
// needs no key: the size, and for an encrypted copy the header and the
// length it gives.
//
// The row is the track's record as the page sent it: an encrypted track is
// one with an `encryption_version` or a storage path ending in ".svxe"; its
// `file_id`, `key_id`, `wrapped_file_key`, `chunk_size` and `plaintext_size`
// are the details the page plays it with, and the grant (`wrapped_key`,
// `recipient_key_id`) those of a track shared with the user. A plain row's
// `file_size`, when it has one, is the stored file's length.

#include <filesystem>
#include <string_view>

#include "app/app_handle.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace sonvex::commands::media {

// The whole check, after the download, on the blocking pool (it may read
// the account key). Fails with the text to answer.
Status check_downloaded_copy(const std::filesystem::path& file, const Uuid& user_id, const Uuid& track_id,
                             const app::json& track, const app::json& grant);

// The keyless part, for downloads_list: false when the copy is shorter than
// the row records or, for an encrypted track, its header does not read or
// gives another length.
bool copy_looks_whole(const std::filesystem::path& file, const app::json& track);

}  // namespace sonvex::commands::media
