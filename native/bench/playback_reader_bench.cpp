// Throughput of the playback reader on a 100 MB local track: a StreamBody
// over a fresh session (every chunk fetched, decrypted and cached once, in
// 256 KiB pieces), and 64 KiB reads that hit the cache only. Compare the
// first with track_file_bench's BM_Reader: the difference is the reader's
// own cost (fetch per chunk, cache, copies). Bytes processed are plaintext bytes.
//
//   playback_reader_bench [--benchmark_filter=...] [SONVEX_BENCH_DIR=/some/dir]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_track.hpp"
#include "e2ee/track_file.hpp"
#include "playback/reader.hpp"
#include "playback/stream_body.hpp"

namespace fs = std::filesystem;
using namespace sonvex;
using namespace sonvex::playback;

namespace {

using bench::kTrackBytes;

struct Track {
  fs::path dir;
  fs::path encrypted;
  Uuid track = Uuid::random_v4();
  e2ee::EncryptedTrackFileInfo info;

  Track() {
    dir = bench::bench_dir("sonvex-bench-reader-");
    const fs::path plain = dir / "track.plain";
    encrypted = dir / "track.svxe";
    bench::write_track_plaintext(plain);
    auto r = e2ee::encrypt_track_file(plain, encrypted, track);
    if (!std::holds_alternative<e2ee::EncryptedTrackFileInfo>(r)) std::abort();
    info = std::move(std::get<e2ee::EncryptedTrackFileInfo>(r));
    fs::remove(plain);
  }
  ~Track() { fs::remove_all(dir); }

  SessionPtr session() const {
    Bytes first(e2ee::kTrackHeaderSize);
    std::ifstream in(encrypted, std::ios::binary);
    in.read(reinterpret_cast<char*>(first.data()), static_cast<std::streamsize>(first.size()));
    auto header = std::get<e2ee::EncryptedTrackHeader>(e2ee::parse_track_header(first));
    EncryptedSource enc{info.file_key, track, info.file_id, header};
    return std::make_shared<PlaybackSession>(std::move(enc), "audio/flac", TrackSource::local(encrypted),
                                             kTrackBytes);
  }
};

Track& track() {
  static Track t;
  return t;
}

void BM_StreamBodyFreshSession(benchmark::State& state) {
  const auto& t = track();
  std::vector<std::uint8_t> buf(65536);
  for (auto _ : state) {
    StreamBody body(t.session(), 0, kTrackBytes);
    std::uint64_t total = 0;
    for (;;) {
      auto n = body.read(buf);
      if (!std::holds_alternative<std::size_t>(n)) {
        state.SkipWithError("read failed");
        break;
      }
      if (std::get<std::size_t>(n) == 0) break;
      total += std::get<std::size_t>(n);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackBytes));
}

void BM_CachedReads(benchmark::State& state) {
  const auto session = track().session();
  constexpr std::uint64_t kSpan = 96 * 65536;  // what the cache holds
  (void)read_plain_range(*session, 0, kSpan);
  std::uint64_t pos = 0;
  for (auto _ : state) {
    auto r = read_plain_range(*session, pos, 65536);
    benchmark::DoNotOptimize(r);
    pos = (pos + 65536 + 17) % (kSpan - 65536);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 65536));
}

}  // namespace

BENCHMARK(BM_StreamBodyFreshSession)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CachedReads)->UseRealTime();
BENCHMARK_MAIN();
