#include "e2ee/track_file.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/file_system.hpp"
#include "platform/io_error.hpp"
#include "platform/random.hpp"

namespace sonvex::e2ee {
namespace {

constexpr std::uint8_t kMagic[4] = {'S', 'V', 'X', 'E'};
constexpr std::size_t kAadSize = kTrackHeaderSize + 16;
// Chunks are read and written sixteen at a time (1 MiB of plaintext): large
// reads and writes cost the kernel far less per byte than 64 KiB ones, and
// the two buffers stay small enough for the processor's caches.
constexpr std::size_t kBatchChunks = 16;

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

// Seals plain[0, len) into out[0, len) and writes the tag at out[len, len + 16).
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

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

E2eeError io_from_errno(int code) {
  return E2eeError::io(code != 0 ? platform::IoError::from_errno(code) : platform::IoError::from_kind("I/O error"));
}

// An unbuffered handle (every read and write is a whole batch), or nothing
// with the failure's errno in `error`.
File open_file(const std::filesystem::path& path, const char* mode, int& error) {
  errno = 0;
  File f(std::fopen(path.c_str(), mode));
  error = errno;
  if (f) std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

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

std::variant<std::size_t, E2eeError> decrypt_track_chunk_into(const Key32& file_key, TrackHeaderView header,
                                                              const Uuid& track_id, std::uint64_t index,
                                                              ByteView ciphertext, std::span<std::uint8_t> out) {
  auto parsed = parse_track_header(header);
  if (auto* e = std::get_if<E2eeError>(&parsed)) return std::move(*e);
  const auto& h = std::get<EncryptedTrackHeader>(parsed);

  const std::uint64_t n = h.chunk_count();
  if (index >= n) return E2eeError::truncated();
  const std::size_t plain = static_cast<std::size_t>(h.chunk_plain_length(index));
  if (ciphertext.size() < plain + kTrackTagSize) return E2eeError::truncated();
  if (out.size() < plain) fatal("decrypt_track_chunk_into: output smaller than the chunk");

  const auto nonce = chunk_nonce(h.nonce_prefix, index, index == n - 1);
  const auto aad = chunk_aad(header, track_id);
  std::uint8_t tag[kTrackTagSize];
  std::copy_n(ciphertext.data() + plain, kTrackTagSize, tag);  // OpenSSL wants it mutable

  CipherCtx ctx = keyed_context(file_key, false);
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (plain == 0 ||
             EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), static_cast<int>(plain)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTrackTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + plain, &len) == 1;
  if (!ok) {
    wipe(out.data(), plain);
    return E2eeError::integrity();
  }
  return plain;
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
  int error = 0;
  File in = open_file(source, "rb", error);
  if (!in) return io_from_errno(error);
  File out = open_file(output, "wb", error);
  if (!out) return io_from_errno(error);
  platform::preallocate_quietly(out.get(), encrypted_track_size(size));

  // Memory is two batch buffers, whatever the length of the track:
  //   plain:  up to 16 chunks of plaintext
  //   sealed: [header, first batch only] ‖ up to 16 × (chunk ‖ tag)
  std::unique_ptr<std::uint8_t[]> plain(new std::uint8_t[kBatchChunks * kTrackChunkSize]);
  std::unique_ptr<std::uint8_t[]> sealed(new std::uint8_t[kTrackHeaderSize + kBatchChunks * (kTrackChunkSize + kTrackTagSize)]);

  // Header.
  std::uint8_t* h = info.header.data();
  std::fill(info.header.begin(), info.header.end(), std::uint8_t{0});
  std::memcpy(h, kMagic, 4);
  h[4] = kTrackFormatVersion;
  put_u32(h + 8, kTrackChunkSize);
  put_u64(h + 12, size);
  std::copy(info.file_id.bytes.begin(), info.file_id.bytes.end(), h + 20);
  std::copy(info.nonce_prefix.begin(), info.nonce_prefix.end(), h + 36);
  std::copy(info.header.begin(), info.header.end(), sealed.get());
  std::size_t pending = kTrackHeaderSize;  // sealed bytes not yet written

  // Chunks: read exactly the batch's plaintext (a source that ends first is
  // Truncated), seal each chunk under its own nonce, write the batch.
  const auto aad = chunk_aad(info.header, track_id);
  CipherCtx ctx = keyed_context(info.file_key, true);
  const std::uint64_t n = track_chunk_count(size);
  for (std::uint64_t first = 0; first < n; first += kBatchChunks) {
    const std::uint64_t end = std::min<std::uint64_t>(n, first + kBatchChunks);
    const std::uint64_t offset = first * kTrackChunkSize;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kBatchChunks * kTrackChunkSize));
    errno = 0;
    if (want != 0 && std::fread(plain.get(), 1, want, in.get()) < want) {
      if (std::ferror(in.get())) return io_from_errno(errno);
      return E2eeError::truncated();
    }
    for (std::uint64_t i = first; i < end; ++i) {
      const std::size_t at = static_cast<std::size_t>(i - first) * kTrackChunkSize;
      const std::size_t p = std::min<std::size_t>(kTrackChunkSize, want - at);
      seal_chunk(ctx.get(), chunk_nonce(info.nonce_prefix, i, i == n - 1), aad, plain.get() + at, p,
                 sealed.get() + pending);
      pending += p + kTrackTagSize;
    }
    errno = 0;
    if (std::fwrite(sealed.get(), 1, pending, out.get()) != pending) return io_from_errno(errno);
    pending = 0;
  }

  // Flush and close; a failing close of the output is a failed write.
  errno = 0;
  if (std::fflush(out.get()) != 0) return io_from_errno(errno);
  errno = 0;
  if (std::fclose(out.release()) != 0) return io_from_errno(errno);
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
