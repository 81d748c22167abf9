/*
 * Asks the system where the running program and its working directory are, and swaps the process
 * image through execv, with file-system failures returned as values instead of thrown.
 */
#include "platform/process.hpp"

#include <unistd.h>

#include <climits>

#include "platform/io_error.hpp"

namespace sonvex::platform {

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("/proc/self/exe: " + ec.message());
  return path;
}

std::string working_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

Status reexec(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // execv takes non-const pointers but leaves the strings alone; they point into `args`, so it
  // must stay unchanged until the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return fail("The program could not be started again: " + IoError::last().text());
}

}  // namespace sonvex::platform
