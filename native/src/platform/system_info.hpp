#pragma once
// What the system says about itself, for a bug report:
//
//   os_version  PRETTY_NAME of os-release(5): /etc/os-release, or
//               /usr/lib/os-release when that does not exist; the kernel
//               release (uname -r) when neither names one
//   model       "<sys_vendor> <product_name>" of /sys/class/dmi/id; either
//               part may be missing, "" when both are
//   arch        the machine of uname(2) ("x86_64", "aarch64", ...)
//
// Every value is valid UTF-8 (invalid bytes replaced by U+FFFD) with Unicode
// white space trimmed at both ends. Nothing here fails: a missing or
// unreadable file reads as empty.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonvex::platform {

// Where the values are read from; tests point these at fixtures.
struct SystemSources {
  std::vector<std::filesystem::path> os_release = {"/etc/os-release", "/usr/lib/os-release"};
  std::filesystem::path dmi = "/sys/class/dmi/id";
};

struct SystemDescription {
  std::string os_version;
  std::string model;
  std::string arch;
};

SystemDescription describe_system(const SystemSources& sources = {});

// The value of `name` in os-release text, shell-style: an optional pair of
// double or single quotes around it, and in a double-quoted or bare value a
// backslash before one of \ $ " ' ` stands for that character. Comment and
// blank lines are skipped; the last assignment wins. Empty when absent.
std::string os_release_value(std::string_view text, std::string_view name);

}  // namespace sonvex::platform
