#pragma once
// The running program: its executable file, its working directory, and
// starting it afresh in place.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace sonvex::platform {

// The running executable's path (/proc/self/exe). Read it at start-up: once
// the file has been replaced the link names the old, deleted file.
Result<std::filesystem::path> current_executable();

// The working directory, or empty when it cannot be read.
std::string working_directory();

// Replaces the process image with `executable`, run with `args` (args[0]
// first) and the same environment. Descriptors opened close-on-exec go with
// the old image. Returns only on failure.
Status reexec(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace sonvex::platform
