/* The limit the playback endpoint is measured against: an HTTP server that
 * does only what the endpoint must for a ranged GET of an encrypted local
 * track, the plainest way. A thread per keep-alive connection reads a
 * request, preads the stored chunks that hold the range (at most sixteen at
 * a time) into a page-aligned buffer, opens them there with OpenSSL's EVP
 * AES-256-GCM under one keyed context, and sends the head and the range's
 * plaintext with one writev. No sessions, tokens, cache or limits.
 *
 *   playback_anchor FILE KEYS
 *
 * KEYS is a text file holding the file key (64 hex digits) and the track id
 * (32 hex digits, RFC 4122 order). It listens on 127.0.0.1, prints its port
 * on the first line of its output and serves FILE's plaintext at any path
 * until it is killed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

enum { HEADER = 48, TAG = 16, PREFIX = 7, AAD = HEADER + 16, BATCH = 16, PAGE = 4096, REQUEST = 16384 };

static uint8_t key[32], aad[AAD];
static uint32_t chunk;
static uint64_t size, chunks;
static int file;
static EVP_CIPHER *gcm;

static void die(const char *what) {
  fprintf(stderr, "playback_anchor: %s\n", what);
  exit(1);
}

static int hex(const char *s, uint8_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    if (sscanf(s + 2 * i, "%2x", &v) != 1) return 0;
    out[i] = (uint8_t)v;
  }
  return 1;
}

static uint32_t get32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

static size_t plain_length(uint64_t i) {
  uint64_t rest = size - i * chunk;
  return rest < chunk ? (size_t)rest : chunk;
}

static int pread_all(uint8_t *p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t got = pread(file, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    p += got, n -= (size_t)got, at += got;
  }
  return 1;
}

static int writev_all(int fd, struct iovec *iov, int n) {
  while (n > 0) {
    ssize_t put = writev(fd, iov, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    while (n > 0 && (size_t)put >= iov->iov_len) put -= (ssize_t)iov->iov_len, ++iov, --n;
    if (n > 0) iov->iov_base = (uint8_t *)iov->iov_base + put, iov->iov_len -= (size_t)put;
  }
  return 1;
}

/* "bytes=a-b", "bytes=a-" or "bytes=-n" of the request head, clamped to the
 * track; the whole track without one. 0 for a range that cannot be met. */
static int range(const char *head, uint64_t *from, uint64_t *to, int *partial) {
  *from = 0, *to = size, *partial = 0;
  for (const char *line = strstr(head, "\r\n"); line && line[2] != '\r'; line = strstr(line + 2, "\r\n")) {
    if (strncasecmp(line + 2, "range:", 6) != 0) continue;
    const char *v = line + 8;
    while (*v == ' ') ++v;
    if (strncmp(v, "bytes=", 6) != 0) return 1;
    v += 6;
    char *end;
    if (*v == '-') {
      uint64_t n = strtoull(v + 1, &end, 10);
      if (n == 0 || size == 0) return 0;
      *from = n < size ? size - n : 0;
    } else {
      *from = strtoull(v, &end, 10);
      if (*end != '-' || *from >= size) return 0;
      if (end[1] >= '0' && end[1] <= '9') {
        uint64_t last = strtoull(end + 1, &end, 10);
        if (last < *from) return 0;
        if (last + 1 < size) *to = last + 1;
      }
    }
    *partial = 1;
    return 1;
  }
  return 1;
}

static void *serve(void *arg) {
  const int fd = (int)(intptr_t)arg;
  char *req = malloc(REQUEST + 1);
  uint8_t *stored = NULL;
  if (posix_memalign((void **)&stored, PAGE, (size_t)BATCH * (chunk + TAG)) != 0) die("out of memory");
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (!req || !ctx || EVP_DecryptInit_ex(ctx, gcm, NULL, key, NULL) != 1) die("cipher setup");
  size_t have = 0;
  for (;;) {
    /* One request head; anything after it is the next request's. */
    char *end;
    req[have] = 0;
    while (!(end = strstr(req, "\r\n\r\n"))) {
      if (have == REQUEST) goto done;
      ssize_t got = read(fd, req + have, REQUEST - have);
      if (got <= 0) goto done;
      have += (size_t)got;
      req[have] = 0;
    }
    end += 4;
    end[-1] = 0;
    uint64_t from, to;
    int partial;
    char head[512];
    int head_len;
    if (!range(req, &from, &to, &partial)) {
      head_len = snprintf(head, sizeof head,
                          "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%" PRIu64
                          "\r\nContent-Length: 0\r\n\r\n",
                          size);
      if (write(fd, head, (size_t)head_len) != head_len) goto done;
    } else {
      head_len = snprintf(head, sizeof head,
                          "HTTP/1.1 %s\r\nContent-Type: audio/flac\r\nAccept-Ranges: bytes\r\n"
                          "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\n",
                          partial ? "206 Partial Content" : "200 OK");
      if (partial) {
        head_len += snprintf(head + head_len, sizeof head - (size_t)head_len,
                             "Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\r\n", from, to - 1, size);
      }
      head_len += snprintf(head + head_len, sizeof head - (size_t)head_len, "Content-Length: %" PRIu64 "\r\n\r\n",
                           to - from);
      /* Up to sixteen chunks at a time, each opened in place: the head and
       * their plaintext in the range go out in one writev. */
      int first_piece = 1;
      for (uint64_t at = from; at < to || first_piece;) {
        const uint64_t i0 = at / chunk, i1 = (to - 1) / chunk + 1 < i0 + BATCH ? (to - 1) / chunk + 1 : i0 + BATCH;
        const off_t offset = (off_t)(HEADER + i0 * ((uint64_t)chunk + TAG));
        const size_t length = (size_t)((i1 - i0) * ((uint64_t)chunk + TAG)) - (i1 == chunks ? chunk - plain_length(i1 - 1) : 0);
        struct iovec iov[BATCH + 1];
        int n = 0;
        if (first_piece) iov[n++] = (struct iovec){head, (size_t)head_len};
        if (at < to) {
          if (!pread_all(stored, length, offset)) goto done;
          for (uint64_t i = i0; i < i1; ++i) {
            uint8_t *c = stored + (i - i0) * ((uint64_t)chunk + TAG);
            const size_t p = plain_length(i);
            uint8_t nonce[12];
            memcpy(nonce, aad + 36, PREFIX);
            nonce[7] = (uint8_t)(i >> 24), nonce[8] = (uint8_t)(i >> 16), nonce[9] = (uint8_t)(i >> 8), nonce[10] = (uint8_t)i;
            nonce[11] = i == chunks - 1;
            int len = 0;
            if (EVP_DecryptInit_ex(ctx, NULL, NULL, NULL, nonce) != 1 || EVP_DecryptUpdate(ctx, NULL, &len, aad, AAD) != 1 ||
                EVP_DecryptUpdate(ctx, c, &len, c, (int)p) != 1 ||
                EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG, c + p) != 1 || EVP_DecryptFinal_ex(ctx, c + p, &len) != 1) {
              goto done; /* no plaintext of a failed chunk goes out */
            }
            const uint64_t start = i * chunk, skip = at > start ? at - start : 0;
            const uint64_t stop = to < start + p ? to - start : p;
            iov[n++] = (struct iovec){c + skip, (size_t)(stop - skip)};
          }
          at = i1 * chunk < to ? i1 * chunk : to;
        }
        if (!writev_all(fd, iov, n)) goto done;
        first_piece = 0;
      }
    }
    have -= (size_t)(end - req);
    memmove(req, end, have);
  }
done:
  EVP_CIPHER_CTX_free(ctx);
  free(stored);
  free(req);
  close(fd);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FILE KEYS\n", argv[0]);
    return 2;
  }
  char k[65], t[33];
  FILE *f = fopen(argv[2], "r");
  if (!f || fscanf(f, "%64s %32s", k, t) != 2 || strlen(k) != 64 || strlen(t) != 32 || !hex(k, key, 32) ||
      !hex(t, aad + HEADER, 16)) {
    die("KEYS must hold the file key and the track id in hex");
  }
  fclose(f);
  if ((file = open(argv[1], O_RDONLY | O_CLOEXEC)) < 0 || pread(file, aad, HEADER, 0) != HEADER) die("cannot read FILE");
  if (memcmp(aad, "SVXE", 4) != 0 || aad[4] != 1) die("not a track file");
  chunk = get32(aad + 8);
  size = (uint64_t)get32(aad + 12) << 32 | get32(aad + 16);
  if (chunk < 4096 || chunk > 4194304 || size >> 63) die("not a track file");
  chunks = size / chunk + (size % chunk != 0);
  if (chunks == 0) chunks = 1;
  if (!(gcm = EVP_CIPHER_fetch(NULL, "AES-256-GCM", NULL))) die("no AES-256-GCM");

  signal(SIGPIPE, SIG_IGN);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t alen = sizeof a;
  if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 128) != 0 ||
      getsockname(s, (struct sockaddr *)&a, &alen) != 0) {
    die("cannot listen");
  }
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  for (;;) {
    int c = accept4(s, NULL, NULL, SOCK_CLOEXEC);
    if (c < 0) continue;
    pthread_t th;
    if (pthread_create(&th, NULL, serve, (void *)(intptr_t)c) != 0) {
      close(c);
      continue;
    }
    pthread_detach(th);
  }
}
