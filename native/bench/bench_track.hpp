#pragma once
// The plaintext the benchmarks encrypt: 100 MB of one repeating pattern,
// the same in every benchmark, so that their figures compare.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sonvex::bench {

inline constexpr std::size_t kTrackBytes = 100 * 1000 * 1000;

// SONVEX_BENCH_DIR, or a new directory "<prefix><pid>" in the system's
// temporary directory.
inline std::filesystem::path bench_dir(const std::string& prefix) {
  const char* d = std::getenv("SONVEX_BENCH_DIR");
  std::filesystem::path p =
      d ? std::filesystem::path(d) : std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

inline void write_track_plaintext(const std::filesystem::path& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + 7) % 251);
  for (std::size_t done = 0; done < kTrackBytes; done += block.size()) {
    f.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kTrackBytes - done)));
  }
}

}  // namespace sonvex::bench
