#pragma once
// Which launches carry a deep link: exactly two arguments, the program's
// path and a URL whose scheme (compared in lower case) is one of the
// configured ones. That is the form the desktop's URL handler starts the
// program with ("sonvex" %u).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvex::shell {

// The link as given, or none.
std::optional<std::string> launch_link(const std::vector<std::string>& args, std::span<const std::string_view> schemes);

}  // namespace sonvex::shell
