/*
 * Compares paths as text, without touching the file system, so links and ".." are not resolved.
 * split cuts a path into components, path_key joins them into one normal form, and path_within and
 * last_component build on these two. PathOrder expects its arguments to be keys already and does
 * not normalize them.
 */
#include "commands/folders/sync_paths.hpp"

#include <vector>

namespace sonvex::commands::folders {
namespace {

// Components as the key keeps them: "." dropped except as the first
// component of a relative path; ".." kept.
std::vector<std::string_view> split(std::string_view p, bool& absolute) {
  absolute = !p.empty() && p.front() == '/';
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) {
      std::string_view c = p.substr(i, j - i);
      // A leading "." survives only in a relative path: "./a" stays "./a", while "a/./b" becomes
      // "a/b" and "/./a" becomes "/a".
      if (c != "." || (!absolute && out.empty() && i == 0)) out.push_back(c);
    }
    i = j;
  }
  return out;
}

}  // namespace

std::string path_key(std::string_view path) {
  bool absolute = false;
  auto parts = split(path, absolute);
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool path_within(std::string_view path, std::string_view folder) {
  const std::string p = path_key(path), f = path_key(folder);
  // A common prefix is not enough; the byte after it must be a "/". For folder "/Music",
  // "/Music2/a" has "2" at index 6 and is outside. The key "/" already ends in the separator, so
  // it holds every absolute path.
  if (p.size() < f.size() || p.compare(0, f.size(), f) != 0) return false;
  if (p.size() == f.size()) return true;
  if (f.empty()) return p.front() != '/';  // every relative path lies in ""
  return f.back() == '/' || p[f.size()] == '/';
}

std::optional<std::string> last_component(std::string_view path) {
  bool absolute = false;
  auto parts = split(path, absolute);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

bool PathOrder::operator()(const std::string& a, const std::string& b) const {
  // Adding 1 leaves rank 0 to "/" alone. "-" ranks 46, so "/m/b/c" sorts before "/m/b-c", although
  // "-" (45) is below "/" (47) in plain bytes. The cast keeps bytes from 0x80 up above ASCII where
  // char is signed.
  auto rank = [](char c) -> unsigned { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned x = rank(a[i]), y = rank(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace sonvex::commands::folders
