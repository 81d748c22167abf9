#pragma once
// Where a download the page starts is saved: under the name the page
// suggested, made safe for a file name, in the user's download folder, and
// never over a file that is there already ("name (1).ext" instead).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sonvex::shell {

// The last path component of `suggested`, without control characters and
// at most kMaxDownloadName bytes (the extension kept); "download" when
// nothing usable is left ("", ".", "..").
inline constexpr std::size_t kMaxDownloadName = 200;
std::string download_file_name(std::string_view suggested);

// The first of dir/"name.ext", dir/"name (1).ext", dir/"name (2).ext", …
// that `taken` does not claim; none after kMaxDownloadTries.
inline constexpr int kMaxDownloadTries = 10000;
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& dir, std::string_view name,
                                                        const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace sonvex::shell
