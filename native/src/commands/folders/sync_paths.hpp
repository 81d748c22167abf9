#pragma once
// How folder sync compares file-system paths. The queues of the running sync
// key files by path *components*: a doubled or trailing "/" and a "." make no
// difference, letter case does. A path key is the path rewritten with one "/"
// between its components:
//
//   "/music//a/./b.mp3/"  ->  "/music/a/b.mp3"
//
// Keys order component by component, each component by its bytes, a
// component that is a prefix of another first. As no component holds a "/",
// that is plain byte order with "/" ranked below every other byte:
//
//   "/m/B.mp3" < "/m/a.mp3" < "/m/b/c.mp3" < "/m/b-c.mp3"

#include <optional>
#include <string>
#include <string_view>

namespace sonvex::commands::folders {

std::string path_key(std::string_view path);

// `path` equals `folder` or lies inside it, component by component (a file in
// Music2 does not lie inside Music).
bool path_within(std::string_view path, std::string_view folder);

// The last component when it is a name (not the root, "." or ".."), as in
// "/a/b/" -> "b", "/" -> none, "/a/.." -> none.
std::optional<std::string> last_component(std::string_view path);

struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};

}  // namespace sonvex::commands::folders
