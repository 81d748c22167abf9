// Throughput of the encrypted track file's chunk writer and reader on a
// 100 MB track, file I/O included (the files sit in the page cache after the
// first pass). Bytes processed are plaintext bytes, per wall-clock second
// for the writer (it uses two threads), per CPU second of the calling thread
// for the reader. The script beside this file runs each five times beside
// track_file_anchor, which does the same work the plainest way.
//
//   track_file_bench [--benchmark_filter=...] [SONVEX_BENCH_DIR=/some/dir]
//   track_file_bench --prepare DIR            the plaintext, its encrypted file
//                                             and their keys in DIR, kept for
//                                             the runs (SONVEX_BENCH_DIR=DIR)
//   track_file_bench --open FILE PLAIN KEYS   opens every chunk of FILE with
//                                             the project's reader and
//                                             compares it with PLAIN
//
// KEYS: the file key (64 hex digits) and the track id (32 hex digits).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_track.hpp"
#include "common/encoding.hpp"
#include "e2ee/track_file.hpp"
#include "platform/file_system.hpp"

namespace fs = std::filesystem;
using namespace sonvex;
using namespace sonvex::e2ee;

namespace {

using bench::kTrackBytes;

struct Keys {
  Key32 file_key;
  Uuid track;
};

void save_keys(const fs::path& path, const Keys& k) {
  std::ofstream(path) << hex_lower(ByteView(k.file_key.data(), k.file_key.size())) << ' '
                      << hex_lower(ByteView(k.track.bytes.data(), k.track.bytes.size())) << '\n';
}

std::optional<Keys> load_keys(const fs::path& path) {
  std::ifstream in(path);
  std::string key, track;
  if (!(in >> key >> track) || key.size() != 64) return std::nullopt;
  Keys k;
  for (std::size_t i = 0; i < 32; ++i) k.file_key.data()[i] = static_cast<std::uint8_t>(std::stoul(key.substr(2 * i, 2), nullptr, 16));
  auto id = Uuid::parse(track);
  if (!id) return std::nullopt;
  k.track = *id;
  return k;
}

// The plaintext, the file the project's writer made of it, and the key and
// track id it is read with.
Keys prepare(const fs::path& dir) {
  bench::write_track_plaintext(dir / "track.plain");
  Keys k;
  k.track = Uuid::random_v4();
  auto r = encrypt_track_file(dir / "track.plain", dir / "track.svxe", k.track);
  if (!std::holds_alternative<EncryptedTrackFileInfo>(r)) std::abort();
  k.file_key = std::get<EncryptedTrackFileInfo>(r).file_key;
  save_keys(dir / "track.keys", k);
  return k;
}

struct Files {
  fs::path dir = bench::bench_dir("sonvex-bench-");
  fs::path plain = dir / "track.plain";
  fs::path encrypted = dir / "track.svxe";
  // Files made by --prepare are the anchor's too: they stay.
  std::optional<Keys> prepared = load_keys(dir / "track.keys");
  Keys keys = prepared ? *prepared : prepare(dir);

  ~Files() {
    if (!prepared) fs::remove_all(dir);
  }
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
    auto r = encrypt_track_file(f.plain, out, f.keys.track);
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
    auto created = TrackChunkOpener::create(f.keys.file_key, TrackHeaderView(header), f.keys.track);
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

namespace {

std::size_t count(const Result<std::size_t>& r) { return r ? *r : 0; }

int fail(const std::string& what) {
  std::fprintf(stderr, "track_file_bench: %s\n", what.c_str());
  return 1;
}

// Every chunk of `file` opened with the project's reader and compared with
// the plaintext: the anchor's writer wrote the layout the project reads.
int open_file(const fs::path& file, const fs::path& plain_path, const fs::path& keys_path) {
  const auto keys = load_keys(keys_path);
  if (!keys) return fail("cannot read " + keys_path.string());
  auto in = platform::RandomAccessFile::open(file);
  auto plain = platform::RandomAccessFile::open(plain_path);
  if (!in || !plain) return fail("cannot open the files");
  std::uint8_t header[kTrackHeaderSize];
  if (count(in->read_at(0, header)) != sizeof header) return fail("short header");
  auto created = TrackChunkOpener::create(keys->file_key, TrackHeaderView(header), keys->track);
  if (auto* e = std::get_if<E2eeError>(&created)) return fail("header refused: " + e->text());
  auto& opener = std::get<TrackChunkOpener>(created);
  const EncryptedTrackHeader& h = opener.header();
  std::error_code ec;
  if (fs::file_size(file, ec) != h.file_size()) return fail("the file's size is not the header's");
  if (fs::file_size(plain_path, ec) != h.plaintext_size) return fail("the plaintext size is not the header's");
  std::vector<std::uint8_t> stored(h.chunk_length + kTrackTagSize), out(h.chunk_length), want(h.chunk_length);
  for (std::uint64_t i = 0; i < h.chunk_count(); ++i) {
    const std::size_t p = static_cast<std::size_t>(h.chunk_plain_length(i));
    const std::size_t got = count(in->read_at(h.chunk_offset(i), std::span(stored.data(), p + kTrackTagSize)));
    auto r = opener.open_into(i, ByteView(stored.data(), got), out);
    if (auto* e = std::get_if<E2eeError>(&r)) return fail("chunk " + std::to_string(i) + ": " + e->text());
    if (count(plain->read_at(i * h.chunk_length, std::span(want.data(), p))) != p ||
        std::memcmp(want.data(), out.data(), p) != 0) {
      return fail("chunk " + std::to_string(i) + " opened to other bytes than the plaintext's");
    }
  }
  std::puts("ok");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--prepare") == 0) {
    fs::create_directories(argv[2]);
    prepare(argv[2]);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--open") == 0) return open_file(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
