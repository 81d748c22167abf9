// Throughput of the encrypted track file's chunk writer and reader on a
// 100 MB track, file I/O included (the files sit in the page cache after the
// first pass). Bytes processed are plaintext bytes.
//
//   track_file_bench [--benchmark_filter=...] [SONVEX_BENCH_DIR=/some/dir]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_track.hpp"
#include "e2ee/track_file.hpp"

namespace fs = std::filesystem;
using namespace sonvex;
using namespace sonvex::e2ee;

namespace {

using bench::kTrackBytes;

struct Files {
  fs::path dir = bench::bench_dir("sonvex-bench-");
  fs::path plain = dir / "track.plain";
  fs::path encrypted = dir / "track.svxe";
  Uuid track = Uuid::random_v4();
  EncryptedTrackFileInfo info;

  Files() {
    bench::write_track_plaintext(plain);
    auto r = encrypt_track_file(plain, encrypted, track);
    if (!std::holds_alternative<EncryptedTrackFileInfo>(r)) std::abort();
    info = std::move(std::get<EncryptedTrackFileInfo>(r));
  }
  ~Files() { fs::remove_all(dir); }
};

Files& files() {
  static Files f;
  return f;
}

void BM_Writer(benchmark::State& state) {
  auto& f = files();
  const fs::path out = f.dir / "written.svxe";
  for (auto _ : state) {
    // An upload always writes a new file: dropping the last one is not the writer's work.
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
    auto r = encrypt_track_file(f.plain, out, f.track);
    if (!std::holds_alternative<EncryptedTrackFileInfo>(r)) state.SkipWithError("encryption failed");
  }
  fs::remove(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackBytes));
}

// Reads the file front to back, one stored chunk at a time, and opens each
// chunk into one reused buffer.
void BM_Reader(benchmark::State& state) {
  auto& f = files();
  std::vector<std::uint8_t> stored(kTrackChunkSize + kTrackTagSize);
  std::vector<std::uint8_t> plain(kTrackChunkSize);
  for (auto _ : state) {
    std::FILE* in = std::fopen(f.encrypted.c_str(), "rb");
    std::uint8_t header[kTrackHeaderSize];
    if (std::fread(header, 1, sizeof header, in) != sizeof header) state.SkipWithError("short header");
    const std::uint64_t n = track_chunk_count(kTrackBytes);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::size_t got = std::fread(stored.data(), 1, stored.size(), in);
      auto r = decrypt_track_chunk_into(f.info.file_key, TrackHeaderView(header), f.track, i,
                                        ByteView(stored.data(), got), plain);
      if (!std::holds_alternative<std::size_t>(r)) {
        state.SkipWithError("decryption failed");
        break;
      }
      total += std::get<std::size_t>(r);
    }
    std::fclose(in);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackBytes));
}

}  // namespace

BENCHMARK(BM_Writer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_MAIN();
