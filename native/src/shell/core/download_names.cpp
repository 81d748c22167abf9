/*
 * Turns a suggested name into a plain file name and finds a path for it that is not taken. Both
 * steps split off the extension, so shortening and numbering change the stem only.
 */
#include "shell/core/download_names.hpp"

namespace sonvex::shell {

namespace {

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[end] is the first byte to be cut. While it is a continuation byte, the cut would fall inside
  // a character, so it moves back to that character's lead byte.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

// "a.tar.gz" -> {"a.tar", ".gz"}; a leading dot is part of the stem.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    name.push_back(c);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // Tested after the trailing blanks are gone, so ".. " is caught as well.
  if (name.empty() || name == "." || name == "..") return "download";
  if (name.size() > kMaxDownloadName) {
    auto [stem, ext] = split_extension(name);
    // An extension of 100 bytes or more is dropped rather than kept at the stem's cost. With
    // ".flac", a 250-byte name keeps up to 195 bytes of stem.
    if (ext.size() >= kMaxDownloadName / 2) ext.clear();
    name = cut_utf8(stem, kMaxDownloadName - ext.size()) + ext;
  }
  return name;
}

std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& dir, std::string_view name,
                                                        const std::function<bool(const std::filesystem::path&)>& taken) {
  const std::string whole(name);
  if (!taken(dir / whole)) return dir / whole;
  const auto [stem, ext] = split_extension(whole);
  // Runs from 1 to 9999, which with the plain name makes 10000 candidates.
  for (int n = 1; n < kMaxDownloadTries; ++n) {
    auto candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace sonvex::shell
