// Throughput of the encrypted track file's chunk writer and reader on a
// 100 MB track, file I/O included (the files sit in the page cache after the
// first pass). Bytes processed are plaintext bytes, per wall-clock second
// for the writer (it uses two threads), per CPU second of the calling thread
// for the reader. The script beside this file runs each five times, between
// two runs of `openssl speed`.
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
#include "platform/file_system.hpp"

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

// Reads the file front to back in batches of sixteen stored chunks (about
// 1 MiB), each read whole pages of the file into a page-aligned buffer, and
// opens each chunk with one keyed opener into a page-aligned plaintext batch.
void BM_Reader(benchmark::State& state) {
  auto& f = files();
  constexpr std::size_t kBatch = 16;
  constexpr std::size_t kPage = platform::PageAlignedBuffer::kAlignment;
  constexpr std::size_t kStored = kTrackChunkSize + kTrackTagSize;
  const platform::PageAlignedBuffer stored(2 * kPage + kBatch * kStored);
  const platform::PageAlignedBuffer plain(kBatch * kTrackChunkSize);
  for (auto _ : state) {
    auto file = platform::RandomAccessFile::open(f.encrypted);
    if (!file) {
      state.SkipWithError("cannot open");
      break;
    }
    std::uint8_t header[kTrackHeaderSize];
    if (file->read_at(0, header).value() != sizeof header) state.SkipWithError("short header");
    auto created = TrackChunkOpener::create(f.info.file_key, TrackHeaderView(header), f.track);
    auto& opener = std::get<TrackChunkOpener>(created);
    const EncryptedTrackHeader& h = opener.header();
    const std::uint64_t n = h.chunk_count();
    std::uint64_t total = 0;
    for (std::uint64_t first = 0; first < n && total < kTrackBytes + 1; first += kBatch) {
      const std::uint64_t end = std::min<std::uint64_t>(n, first + kBatch);
      const std::uint64_t from = h.chunk_offset(first);
      const std::uint64_t to = end < n ? h.chunk_offset(end) : h.file_size();
      const std::uint64_t page = from / kPage * kPage;  // whole pages of the file
      const std::size_t skip = static_cast<std::size_t>(from - page);
      const std::size_t want = static_cast<std::size_t>((to - page + kPage - 1) / kPage * kPage);
      const std::size_t got = file->read_at(page, std::span(stored.data(), want)).value();
      ByteView rest(stored.data() + skip, got > skip ? got - skip : 0);
      for (std::uint64_t i = first; i < end; ++i) {
        auto r = opener.open_into(i, rest, std::span(plain.data() + (i - first) * kTrackChunkSize, kTrackChunkSize));
        if (!std::holds_alternative<std::size_t>(r)) {
          state.SkipWithError("decryption failed");
          total = kTrackBytes + 1;
          break;
        }
        const std::size_t p = std::get<std::size_t>(r);
        total += p;
        rest = rest.subspan(std::min(rest.size(), p + kTrackTagSize));
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackBytes));
}

}  // namespace

// The writer reads, seals and writes on the calling thread and a second one
// side by side: its figure is wall-clock throughput, not CPU time.
BENCHMARK(BM_Writer)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
