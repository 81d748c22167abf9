/* The limit the track file's reader and writer are measured against: the
 * same file layout (48-byte header, chunks of ciphertext and tag, nonce
 * prefix, index and last-chunk flag, header and track id as associated
 * data) read and written the plainest way, with nothing but pread, pwrite
 * and OpenSSL's EVP AES-256-GCM under one keyed context per thread.
 *
 *   track_file_anchor read  FILE KEYS          bytes per CPU second
 *   track_file_anchor write PLAIN OUT KEYS     bytes per wall-clock second
 *   track_file_anchor check FILE KEYS PLAIN    opens every chunk of FILE and
 *                                              compares it with PLAIN
 *
 * KEYS is a text file holding the file key (64 hex digits) and the track id
 * (32 hex digits, RFC 4122 order). read and write repeat their pass, after
 * one pass that is not counted, until one second has been counted, and
 * print the plaintext bytes per second of the counted passes:
 *   read   one thread: each stored chunk is read into a page-aligned buffer
 *          with one pread and opened there; counted in the thread's CPU
 *          time (user and system), as track_file_bench counts its reader.
 *   write  two threads take the chunks in turn from a shared counter: each
 *          preads a chunk's plaintext into a page-aligned buffer, seals it
 *          in place and pwrites ciphertext and tag to the chunk's offset of
 *          a new file (its length reserved first); counted in wall-clock time, OUT deleted before each
 *          pass and not counted, as track_file_bench counts its writer.
 * The last written OUT stays, so that the project's reader can check it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { HEADER = 48, TAG = 16, PREFIX = 7, AAD = HEADER + 16, CHUNK = 65536, PAGE = 4096 };

static void die(const char *what) {
  fprintf(stderr, "track_file_anchor: %s\n", what);
  exit(1);
}

static void die_errno(const char *what) {
  fprintf(stderr, "track_file_anchor: %s: %s\n", what, strerror(errno));
  exit(1);
}

static const EVP_CIPHER *gcm(void) {
  static EVP_CIPHER *c;
  if (!c && !(c = EVP_CIPHER_fetch(NULL, "AES-256-GCM", NULL))) die("no AES-256-GCM");
  return c;
}

static uint8_t *page_buffer(size_t size) {
  void *p = NULL;
  if (posix_memalign(&p, PAGE, (size + PAGE - 1) / PAGE * PAGE) != 0) die("out of memory");
  return p;
}

static int hex(const char *s, uint8_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    if (sscanf(s + 2 * i, "%2x", &v) != 1) return 0;
    out[i] = (uint8_t)v;
  }
  return 1;
}

static uint8_t key[32], track_id[16];

static void read_keys(const char *path) {
  char k[65], t[33];
  FILE *f = fopen(path, "r");
  if (!f) die_errno(path);
  if (fscanf(f, "%64s %32s", k, t) != 2 || strlen(k) != 64 || strlen(t) != 32 || !hex(k, key, 32) ||
      !hex(t, track_id, 16)) {
    die("KEYS must hold the file key and the track id in hex");
  }
  fclose(f);
}

static uint32_t get32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
static uint64_t get64(const uint8_t *p) { return (uint64_t)get32(p) << 32 | get32(p + 4); }
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = (uint8_t)v;
}
static void put64(uint8_t *p, uint64_t v) {
  put32(p, (uint32_t)(v >> 32));
  put32(p + 4, (uint32_t)v);
}

struct layout {
  uint8_t aad[AAD]; /* the header as stored, then the track id */
  uint32_t chunk;
  uint64_t size, chunks;
};

static void set_chunks(struct layout *l) {
  l->chunks = l->size / l->chunk + (l->size % l->chunk != 0);
  if (l->chunks == 0) l->chunks = 1;
}

static size_t plain_length(const struct layout *l, uint64_t i) {
  uint64_t rest = l->size - i * l->chunk;
  return rest < l->chunk ? (size_t)rest : l->chunk;
}

static off_t chunk_offset(const struct layout *l, uint64_t i) { return (off_t)(HEADER + i * ((uint64_t)l->chunk + TAG)); }

static void nonce(const struct layout *l, uint64_t i, uint8_t out[12]) {
  memcpy(out, l->aad + 36, PREFIX);
  put32(out + PREFIX, (uint32_t)i);
  out[11] = i == l->chunks - 1;
}

/* The header's checks, as a reader makes them. */
static void parse_header(int fd, struct layout *l) {
  static const uint8_t zero[5];
  if (pread(fd, l->aad, HEADER, 0) != HEADER) die("short header");
  if (memcmp(l->aad, "SVXE", 4) != 0 || l->aad[4] != 1 || memcmp(l->aad + 5, zero, 3) != 0 ||
      memcmp(l->aad + 43, zero, 5) != 0) {
    die("not a track file");
  }
  l->chunk = get32(l->aad + 8);
  l->size = get64(l->aad + 12);
  if (l->chunk < 4096 || l->chunk > 4194304 || l->size >> 63) die("not a track file");
  memcpy(l->aad + HEADER, track_id, 16);
  set_chunks(l);
}

static void pread_all(int fd, uint8_t *p, size_t n, off_t at, const char *what) {
  while (n > 0) {
    ssize_t got = pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) die_errno(what);
    if (got == 0) die("file ends early");
    p += got, n -= (size_t)got, at += got;
  }
}

static void pwrite_all(int fd, const uint8_t *p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t put = pwrite(fd, p, n, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) die_errno("write");
    p += put, n -= (size_t)put, at += put;
  }
}

/* One pass of the reader; with `plain` open, every chunk is compared with it. */
static uint64_t read_pass(const char *path, int plain) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die_errno(path);
  struct layout l;
  parse_header(fd, &l);
  uint8_t *stored = page_buffer((size_t)l.chunk + TAG);
  uint8_t *out = page_buffer(l.chunk);
  uint8_t *want = plain >= 0 ? page_buffer(l.chunk) : NULL;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (!ctx || EVP_DecryptInit_ex(ctx, gcm(), NULL, key, NULL) != 1) die("cipher setup");
  uint64_t total = 0;
  for (uint64_t i = 0; i < l.chunks; ++i) {
    const size_t p = plain_length(&l, i);
    pread_all(fd, stored, p + TAG, chunk_offset(&l, i), "read");
    uint8_t iv[12];
    nonce(&l, i, iv);
    int n = 0;
    if (EVP_DecryptInit_ex(ctx, NULL, NULL, NULL, iv) != 1 || EVP_DecryptUpdate(ctx, NULL, &n, l.aad, AAD) != 1 ||
        (p > 0 && EVP_DecryptUpdate(ctx, out, &n, stored, (int)p) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG, stored + p) != 1 || EVP_DecryptFinal_ex(ctx, out + p, &n) != 1) {
      die("a chunk failed its tag");
    }
    if (want) {
      pread_all(plain, want, p, (off_t)(i * l.chunk), "read plaintext");
      if (memcmp(want, out, p) != 0) die("a chunk opened to other bytes than the plaintext's");
    }
    total += p;
  }
  EVP_CIPHER_CTX_free(ctx);
  free(stored);
  free(out);
  free(want);
  close(fd);
  return total;
}

struct writer {
  int in, out;
  struct layout l;
  atomic_uint_fast64_t next;
};

static void *write_chunks(void *arg) {
  struct writer *w = arg;
  uint8_t *buf = page_buffer((size_t)w->l.chunk + TAG);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (!ctx || EVP_EncryptInit_ex(ctx, gcm(), NULL, key, NULL) != 1) die("cipher setup");
  for (uint64_t i; (i = atomic_fetch_add(&w->next, 1)) < w->l.chunks;) {
    const size_t p = plain_length(&w->l, i);
    pread_all(w->in, buf, p, (off_t)(i * w->l.chunk), "read plaintext");
    uint8_t iv[12];
    nonce(&w->l, i, iv);
    int n = 0;
    if (EVP_EncryptInit_ex(ctx, NULL, NULL, NULL, iv) != 1 || EVP_EncryptUpdate(ctx, NULL, &n, w->l.aad, AAD) != 1 ||
        (p > 0 && EVP_EncryptUpdate(ctx, buf, &n, buf, (int)p) != 1) || EVP_EncryptFinal_ex(ctx, buf + p, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG, buf + p) != 1) {
      die("sealing failed");
    }
    pwrite_all(w->out, buf, p + TAG, chunk_offset(&w->l, i));
  }
  EVP_CIPHER_CTX_free(ctx);
  free(buf);
  return NULL;
}

static uint64_t write_pass(const char *plain, const char *path) {
  struct writer w = {.l = {.chunk = CHUNK}};
  struct stat st;
  if (stat(plain, &st) != 0) die_errno(plain);
  w.l.size = (uint64_t)st.st_size;
  set_chunks(&w.l);
  /* Header: magic, version 1, L, S, a version-4 file id, the nonce prefix. */
  uint8_t *h = w.l.aad;
  memset(h, 0, HEADER);
  memcpy(h, "SVXE", 4);
  h[4] = 1;
  put32(h + 8, CHUNK);
  put64(h + 12, w.l.size);
  if (RAND_bytes(h + 20, 16 + PREFIX) != 1) die("no random bytes");
  h[26] = (uint8_t)((h[26] & 0x0f) | 0x40);
  h[28] = (uint8_t)((h[28] & 0x3f) | 0x80);
  memcpy(h + HEADER, track_id, 16);

  if ((w.in = open(plain, O_RDONLY | O_CLOEXEC)) < 0) die_errno(plain);
  if ((w.out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) < 0) die_errno(path);
  /* The file's length is known: its blocks are taken at once, where the
   * file system can, rather than by every write. */
  (void)fallocate(w.out, 0, 0, (off_t)(HEADER + w.l.size + (uint64_t)TAG * w.l.chunks));
  pwrite_all(w.out, h, HEADER, 0);
  atomic_init(&w.next, 0);
  pthread_t second;
  if (pthread_create(&second, NULL, write_chunks, &w) != 0) die("no second thread");
  write_chunks(&w);
  pthread_join(second, NULL);
  if (close(w.out) != 0) die_errno("close");
  close(w.in);
  return w.l.size;
}

static double seconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "check") == 0 && argc == 5) {
    read_keys(argv[3]);
    int plain = open(argv[4], O_RDONLY | O_CLOEXEC);
    if (plain < 0) die_errno(argv[4]);
    struct stat st;
    if (fstat(plain, &st) != 0 || read_pass(argv[2], plain) != (uint64_t)st.st_size) die("the plaintext sizes differ");
    puts("ok");
    return 0;
  }
  int reading = strcmp(mode, "read") == 0 && argc == 4;
  if (!reading && !(strcmp(mode, "write") == 0 && argc == 5)) {
    fprintf(stderr, "usage: %s read FILE KEYS | write PLAIN OUT KEYS | check FILE KEYS PLAIN\n", argv[0]);
    return 2;
  }
  read_keys(argv[reading ? 3 : 4]);
  const clockid_t clock = reading ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC;
  double counted = 0;
  uint64_t bytes = 0;
  for (int pass = 0; counted < 1.0; ++pass) {
    if (!reading && unlink(argv[3]) != 0 && errno != ENOENT) die_errno(argv[3]);
    const double start = seconds(clock);
    const uint64_t n = reading ? read_pass(argv[2], -1) : write_pass(argv[2], argv[3]);
    const double took = seconds(clock) - start;
    if (pass > 0) counted += took, bytes += n;
  }
  printf("%.0f\n", (double)bytes / counted);
  return 0;
}
