#include "e2ee/track_file.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file_system.hpp"
#include "platform/io_error.hpp"
#include "platform/random.hpp"

namespace sonvex::e2ee {
namespace {

constexpr std::uint8_t kMagic[4] = {'S', 'V', 'X', 'E'};
constexpr std::size_t kAadSize = kTrackHeaderSize + 16;
// The writer reads and writes 512 KiB of the file at a time (see SealJob):
// large reads and writes cost the kernel far less per byte than 64 KiB ones,
// and a batch stays small enough for the processor's own cache while it is
// read, sealed and written. A multiple of 16, as SealJob needs.
constexpr std::size_t kBatchBytes = std::size_t{512} << 10;
static_assert(kBatchBytes % 16 == 0 && (kTrackChunkSize + kTrackTagSize) % 16 == 0 && kTrackHeaderSize % 16 == 0);

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Fetched once: an implicit fetch on every init costs a lock and a lookup.
const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* cipher = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (c == nullptr) fatal("AES-256-GCM is not available");
    return c;
  }();
  return cipher;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }  // also wipes the key schedule
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx keyed_context(const Key32& key, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), aes_256_gcm(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
    fatal("AES-256-GCM context setup failed");
  }
  return ctx;
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

std::array<std::uint8_t, 12> chunk_nonce(std::span<const std::uint8_t, kTrackNoncePrefixSize> prefix,
                                         std::uint64_t index, bool last) {
  std::array<std::uint8_t, 12> n{};
  std::copy(prefix.begin(), prefix.end(), n.begin());
  put_u32(n.data() + 7, static_cast<std::uint32_t>(index));
  n[11] = last ? 1 : 0;
  return n;
}

std::array<std::uint8_t, kAadSize> chunk_aad(TrackHeaderView header, const Uuid& track_id) {
  std::array<std::uint8_t, kAadSize> aad{};
  std::copy(header.begin(), header.end(), aad.begin());
  std::copy(track_id.bytes.begin(), track_id.bytes.end(), aad.begin() + kTrackHeaderSize);
  return aad;
}

// Seals plain[0, len) into out[0, len) (`out` may be `plain`: sealed in
// place) and writes the tag at out[len, len + 16).
void seal_chunk(EVP_CIPHER_CTX* ctx, const std::array<std::uint8_t, 12>& nonce,
                const std::array<std::uint8_t, kAadSize>& aad, const std::uint8_t* plain, std::size_t len,
                std::uint8_t* out) {
  int n = 0;
  bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (len == 0 || EVP_EncryptUpdate(ctx, out, &n, plain, static_cast<int>(len)) == 1) &&
            EVP_EncryptFinal_ex(ctx, out + len, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTrackTagSize, out + len) == 1;
  if (!ok) fatal("AES-256-GCM encryption cannot fail for in-memory input");
}

// The first `len` bytes (at most the chunk's plaintext length) of a chunk's
// ciphertext, in place, without its tag: the same bytes as seal_chunk gives.
void encrypt_chunk_start(EVP_CIPHER_CTX* ctx, const std::array<std::uint8_t, 12>& nonce, std::uint8_t* bytes,
                         std::size_t len) {
  int n = 0;
  bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx, bytes, &n, bytes, static_cast<int>(len)) == 1 && static_cast<std::size_t>(n) == len;
  if (!ok) fatal("AES-256-GCM encryption cannot fail for in-memory input");
}

E2eeError io_from_errno(int code) {
  return E2eeError::io(code != 0 ? platform::IoError::from_errno(code) : platform::IoError::from_kind("I/O error"));
}

// The platform's failures come as their text already.
E2eeError io_from_text(const std::string& text) { return E2eeError::io(platform::IoError::from_kind(text)); }

// One run of the writer, shared by its workers. The output file is cut into
// batches of kBatchBytes, each starting at a multiple of kBatchBytes (the
// last one runs to the end of the file), handed out in file order to
// whichever worker is free. A worker reads the plaintext behind its batch,
// seals it and writes the batch's bytes at their own offset, from one slot of
// memory laid out as the file is,
//
//   file:  … chunk i0 ───────┬─ chunk … ─┬─ chunk j ──────── …
//   batch:             [ s ──┴───────────┴──────── e )
//   slot:  [ chunk i0, whole ‖ … ‖ start of chunk j ]
//
// with each chunk's plaintext read straight to where its ciphertext goes and
// sealed in place: a batch is read, sealed and written by one core while it
// is in that core's cache, and no bytes pass between cores. Two workers keep
// two cores busy without waiting for each other; where one is slowed down
// the other takes more of the batches.
//
// Batch ranges rarely begin or end on a chunk boundary. A batch seals
// whole the chunks that end in its range, i0 to j − 1 (reading again the
// plaintext of i0 when it began in the batch before), and of chunk j, which
// runs on past its end, only the ciphertext up to its end: GCM's ciphertext
// is the plaintext XOR a key stream that depends on the key and nonce alone,
// so its start comes out of the cipher without the rest of the chunk. The tag
// needs the whole chunk; a range never ends inside one, because the batch
// length and a stored chunk's length are multiples of 16 and the chunks start
// 48 bytes in (so a range ends at most at a tag's first byte), and the last
// range takes in the last tag whole.
//
// The aligned ranges are what the page cache keeps in large pieces (folios):
// a file written this way costs markedly less CPU to read back than one
// written in chunk-aligned pieces.
class SealJob {
 public:
  static constexpr std::size_t kStored = kTrackChunkSize + kTrackTagSize;
  // The part of chunk i0 before the range, the range, the last tag beyond it.
  static constexpr std::size_t kSlotSize = kStored + kBatchBytes + kTrackTagSize;

  SealJob(const platform::RandomAccessFile& in, platform::FileWriter& out, const EncryptedTrackFileInfo& info,
          const Uuid& track_id)
      : m_in(in),
        m_out(out),
        m_info(info),
        m_aad(chunk_aad(info.header, track_id)),
        m_chunks(track_chunk_count(info.plaintext_size)),
        m_file_size(encrypted_track_size(info.plaintext_size)),
        m_batches((m_file_size - kTrackTagSize + kBatchBytes - 1) / kBatchBytes) {}
  SealJob(const SealJob&) = delete;
  SealJob& operator=(const SealJob&) = delete;

  std::uint64_t batches() const { return m_batches; }

  // Seals batches into `slot` (kSlotSize bytes) until none is left or one
  // has failed. Any number of threads at once, each with its own slot.
  void work(std::uint8_t* slot) {
    const CipherCtx ctx = keyed_context(m_info.file_key, true);
    for (;;) {
      const std::uint64_t k = m_next.fetch_add(1, std::memory_order_relaxed);
      // Batches after a failed one are of no use.
      if (k >= m_batches || k > m_failed_from.load(std::memory_order_relaxed)) return;
      if (auto error = seal_batch(ctx.get(), k, slot)) {
        fail(k, std::move(*error));
        return;
      }
    }
  }

  // Once every worker is done: the failure of the earliest batch that
  // failed, the one a writer going front to back would have met first.
  std::optional<E2eeError> failure() {
    const std::lock_guard lock(m_mutex);
    return m_failure;
  }

 private:
  std::uint64_t chunk_start(std::uint64_t i) const { return kTrackHeaderSize + i * kStored; }
  std::size_t plain_length(std::uint64_t i) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(kTrackChunkSize, m_info.plaintext_size - i * kTrackChunkSize));
  }

  std::optional<E2eeError> seal_batch(EVP_CIPHER_CTX* ctx, std::uint64_t k, std::uint8_t* slot) {
    const std::uint64_t s = k * kBatchBytes;
    const std::uint64_t e = k + 1 == m_batches ? m_file_size : s + kBatchBytes;
    // Chunks i0 to j − 1 end in [s, e); chunk j, if e is not the end of the
    // file, starts before e and ends after it.
    const std::uint64_t i0 = s == 0 ? 0 : std::min(m_chunks - 1, (s - kTrackHeaderSize) / kStored);
    const std::uint64_t j = e == m_file_size ? m_chunks : (e - kTrackHeaderSize) / kStored;
    const std::size_t j_part = j < m_chunks ? static_cast<std::size_t>(e - chunk_start(j)) : 0;
    const std::uint64_t base = k == 0 ? 0 : chunk_start(i0);  // the file offset of slot[0]
    auto at = [&](std::uint64_t i) { return slot + (chunk_start(i) - base); };
    if (k == 0) std::copy(m_info.header.begin(), m_info.header.end(), slot);

    // Exactly the plaintext needed, in one read; a source that ends first
    // is Truncated.
    std::array<std::span<std::uint8_t>, kBatchBytes / kStored + 3> into;
    std::size_t spans = 0, want = 0;
    for (std::uint64_t i = i0; i <= j && i < m_chunks; ++i) {
      const std::size_t p = i < j ? plain_length(i) : j_part;
      into[spans++] = std::span(at(i), p);
      want += p;
    }
    if (want != 0) {
      const auto got = m_in.read_at(i0 * kTrackChunkSize, std::span(into.data(), spans));
      if (!got) return io_from_text(got.error());
      if (*got < want) return E2eeError::truncated();
    }

    for (std::uint64_t i = i0; i < j; ++i) {
      seal_chunk(ctx, chunk_nonce(m_info.nonce_prefix, i, i == m_chunks - 1), m_aad, at(i), plain_length(i), at(i));
    }
    if (j_part != 0) encrypt_chunk_start(ctx, chunk_nonce(m_info.nonce_prefix, j, j == m_chunks - 1), at(j), j_part);

    if (auto st = m_out.write_at(s, ByteView(slot + (s - base), static_cast<std::size_t>(e - s))); !st) {
      return io_from_text(st.error());
    }
    return std::nullopt;
  }

  void fail(std::uint64_t k, E2eeError error) {
    const std::lock_guard lock(m_mutex);
    if (k < m_failed_batch) {
      m_failed_batch = k;
      m_failure = std::move(error);
      m_failed_from.store(k, std::memory_order_relaxed);
    }
  }

  const platform::RandomAccessFile& m_in;
  platform::FileWriter& m_out;
  const EncryptedTrackFileInfo& m_info;
  const std::array<std::uint8_t, kAadSize> m_aad;
  const std::uint64_t m_chunks;
  const std::uint64_t m_file_size;
  const std::uint64_t m_batches;
  std::atomic<std::uint64_t> m_next{0};
  std::atomic<std::uint64_t> m_failed_from{std::numeric_limits<std::uint64_t>::max()};
  std::mutex m_mutex;
  std::uint64_t m_failed_batch = std::numeric_limits<std::uint64_t>::max();
  std::optional<E2eeError> m_failure;
};

}  // namespace

std::uint64_t track_chunk_count(std::uint64_t plaintext_size, std::uint32_t chunk_length) {
  std::uint64_t n = plaintext_size / chunk_length + (plaintext_size % chunk_length != 0 ? 1 : 0);
  return std::max<std::uint64_t>(n, 1);
}

std::uint64_t encrypted_track_size(std::uint64_t plaintext_size, std::uint32_t chunk_length) {
  return kTrackHeaderSize + plaintext_size + kTrackTagSize * track_chunk_count(plaintext_size, chunk_length);
}

std::uint64_t EncryptedTrackHeader::chunk_count() const { return track_chunk_count(plaintext_size, chunk_length); }

std::uint64_t EncryptedTrackHeader::chunk_plain_length(std::uint64_t index) const {
  if (index >= chunk_count()) return 0;
  return std::min<std::uint64_t>(chunk_length, plaintext_size - index * chunk_length);
}

std::uint64_t EncryptedTrackHeader::chunk_offset(std::uint64_t index) const {
  return kTrackHeaderSize + index * (std::uint64_t{chunk_length} + kTrackTagSize);
}

std::uint64_t EncryptedTrackHeader::file_size() const {
  return encrypted_track_size(plaintext_size, chunk_length);
}

std::variant<EncryptedTrackHeader, E2eeError> parse_track_header(ByteView first_bytes) {
  if (first_bytes.size() < kTrackHeaderSize) return E2eeError::bad_format();
  const std::uint8_t* b = first_bytes.data();
  if (std::memcmp(b, kMagic, 4) != 0 || b[4] != kTrackFormatVersion) return E2eeError::bad_format();
  if (std::any_of(b + 5, b + 8, [](std::uint8_t x) { return x != 0; }) ||
      std::any_of(b + 43, b + 48, [](std::uint8_t x) { return x != 0; })) {
    return E2eeError::bad_format();
  }
  EncryptedTrackHeader h;
  h.chunk_length = get_u32(b + 8);
  h.plaintext_size = get_u64(b + 12);
  if (h.chunk_length < kTrackMinChunkLength || h.chunk_length > kTrackMaxChunkLength ||
      h.plaintext_size > kTrackMaxPlaintextSize) {
    return E2eeError::bad_format();
  }
  std::copy_n(b, kTrackHeaderSize, h.bytes.begin());
  std::copy_n(b + 20, 16, h.file_id.bytes.begin());
  std::copy_n(b + 36, kTrackNoncePrefixSize, h.nonce_prefix.begin());
  return h;
}

std::optional<E2eeError> check_track_header(const EncryptedTrackHeader& header, const Uuid& file_id,
                                            std::optional<std::uint32_t> chunk_size,
                                            std::optional<std::uint64_t> plaintext_size) {
  if (header.file_id != file_id) return E2eeError::mismatch();
  if (chunk_size && *chunk_size != header.chunk_length) return E2eeError::mismatch();
  if (plaintext_size && *plaintext_size != header.plaintext_size) return E2eeError::mismatch();
  return std::nullopt;
}

struct TrackChunkOpener::Context {
  CipherCtx cipher;
  std::array<std::uint8_t, kAadSize> aad;
};

TrackChunkOpener::TrackChunkOpener(EncryptedTrackHeader header, std::unique_ptr<Context> ctx)
    : m_header(std::move(header)), m_ctx(std::move(ctx)) {}
TrackChunkOpener::TrackChunkOpener(TrackChunkOpener&&) noexcept = default;
TrackChunkOpener& TrackChunkOpener::operator=(TrackChunkOpener&&) noexcept = default;
TrackChunkOpener::~TrackChunkOpener() = default;

std::variant<TrackChunkOpener, E2eeError> TrackChunkOpener::create(const Key32& file_key, TrackHeaderView header,
                                                                   const Uuid& track_id) {
  auto parsed = parse_track_header(header);
  if (auto* e = std::get_if<E2eeError>(&parsed)) return std::move(*e);
  auto ctx = std::make_unique<Context>(Context{keyed_context(file_key, false), chunk_aad(header, track_id)});
  return TrackChunkOpener(std::move(std::get<EncryptedTrackHeader>(parsed)), std::move(ctx));
}

std::variant<std::size_t, E2eeError> TrackChunkOpener::open_into(std::uint64_t index, ByteView ciphertext,
                                                                 std::span<std::uint8_t> out) {
  const std::uint64_t n = m_header.chunk_count();
  if (index >= n) return E2eeError::truncated();
  const std::size_t plain = static_cast<std::size_t>(m_header.chunk_plain_length(index));
  if (ciphertext.size() < plain + kTrackTagSize) return E2eeError::truncated();
  if (out.size() < plain) fatal("decrypt_track_chunk_into: output smaller than the chunk");

  const auto nonce = chunk_nonce(m_header.nonce_prefix, index, index == n - 1);
  std::uint8_t tag[kTrackTagSize];
  std::copy_n(ciphertext.data() + plain, kTrackTagSize, tag);  // OpenSSL wants it mutable

  // A new nonce restarts the keyed context: the key schedule is kept.
  EVP_CIPHER_CTX* ctx = m_ctx->cipher.get();
  const auto& aad = m_ctx->aad;
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (plain == 0 || EVP_DecryptUpdate(ctx, out.data(), &len, ciphertext.data(), static_cast<int>(plain)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTrackTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + plain, &len) == 1;
  if (!ok) {
    wipe(out.data(), plain);
    return E2eeError::integrity();
  }
  return plain;
}

std::variant<std::size_t, E2eeError> decrypt_track_chunk_into(const Key32& file_key, TrackHeaderView header,
                                                              const Uuid& track_id, std::uint64_t index,
                                                              ByteView ciphertext, std::span<std::uint8_t> out) {
  auto opener = TrackChunkOpener::create(file_key, header, track_id);
  if (auto* e = std::get_if<E2eeError>(&opener)) return std::move(*e);
  return std::get<TrackChunkOpener>(opener).open_into(index, ciphertext, out);
}

std::variant<Bytes, E2eeError> decrypt_track_chunk(const Key32& file_key, TrackHeaderView header,
                                                   const Uuid& track_id, std::uint64_t index, ByteView ciphertext) {
  auto parsed = parse_track_header(header);
  if (auto* e = std::get_if<E2eeError>(&parsed)) return std::move(*e);
  Bytes out(static_cast<std::size_t>(std::get<EncryptedTrackHeader>(parsed).chunk_plain_length(index)));
  auto r = decrypt_track_chunk_into(file_key, header, track_id, index, ciphertext, out);
  if (auto* e = std::get_if<E2eeError>(&r)) return std::move(*e);
  return out;
}

namespace detail {

std::variant<EncryptedTrackFileInfo, E2eeError> encrypt_track_file_with(
    const std::filesystem::path& source, const std::filesystem::path& output, const Uuid& track_id,
    std::uintmax_t size, EncryptedTrackFileInfo info) {
  info.plaintext_size = size;
  info.chunk_size = kTrackChunkSize;

  // Source, then output.
  auto in = platform::RandomAccessFile::open(source);
  if (!in) return io_from_text(in.error());
  auto out = platform::FileWriter::create(output);
  if (!out) return io_from_text(out.error());
  out->preallocate_quietly(encrypted_track_size(size));
  in->advise_sequential();

  // Header.
  std::uint8_t* h = info.header.data();
  std::fill(info.header.begin(), info.header.end(), std::uint8_t{0});
  std::memcpy(h, kMagic, 4);
  h[4] = kTrackFormatVersion;
  put_u32(h + 8, kTrackChunkSize);
  put_u64(h + 12, size);
  std::copy(info.file_id.bytes.begin(), info.file_id.bytes.end(), h + 20);
  std::copy(info.nonce_prefix.begin(), info.nonce_prefix.end(), h + 36);

  // Chunks: the calling thread and, for more than one batch, a second one.
  // Memory is one 2 MiB buffer, a single page where the system has such
  // pages, holding one slot per worker, whatever the length of the track.
  SealJob job(*in, *out, info, track_id);
  constexpr std::size_t kWorkers = 2;
  static_assert(kWorkers * SealJob::kSlotSize <= platform::PageAlignedBuffer::kHugeSize);
  const platform::PageAlignedBuffer memory(platform::PageAlignedBuffer::kHugeSize);
  {
    std::thread second;
    if (job.batches() > 1 && std::thread::hardware_concurrency() != 1) {
      try {
        second = std::thread([&] { job.work(memory.data() + SealJob::kSlotSize); });
      } catch (const std::system_error&) {
        // The calling thread does it all.
      }
    }
    job.work(memory.data());
    if (second.joinable()) second.join();
  }
  if (auto error = job.failure()) return std::move(*error);

  // A failing close of the output is a failed write.
  if (auto st = out->close(); !st) return io_from_text(st.error());
  return info;
}

}  // namespace detail

std::variant<EncryptedTrackFileInfo, E2eeError> encrypt_track_file(const std::filesystem::path& source,
                                                                   const std::filesystem::path& output,
                                                                   const Uuid& track_id) {
  // The length before anything is read: bytes appended later are ignored.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(source, ec);
  if (ec) return io_from_errno(ec.value());
  if (size > kTrackMaxPlaintextSize) return io_from_errno(EFBIG);

  // File id, nonce prefix, file key, in that order, before any file is opened.
  EncryptedTrackFileInfo info;
  info.file_id = Uuid::random_v4();
  platform::fill_random(info.nonce_prefix);
  platform::fill_random(std::span(info.file_key.data(), info.file_key.size()));
  return detail::encrypt_track_file_with(source, output, track_id, size, std::move(info));
}

}  // namespace sonvex::e2ee
