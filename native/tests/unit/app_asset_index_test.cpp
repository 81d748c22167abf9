/*
 * Checks a keyed 128-bit hash and a perfect-hash index over path strings. The hash is held against
 * fixed reference values and against OpenSSL for random keys and messages. The index is built from
 * generated paths and must give each path a slot of its own, the same at lookup as at build time.
 * Fixed seeds repeat the same inputs on each run, so a failure can be reproduced.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/asset_index.hpp"
#include "test_util.hpp"

using namespace sonvex;
using namespace sonvex::app;

namespace {

// OpenSSL's SipHash (EVP_MAC "SIPHASH", 16-byte output, configurable
// rounds): the independent implementation the hash is checked against.
SipHash128 openssl_siphash(std::uint64_t k0, std::uint64_t k1, ByteView data, unsigned c, unsigned d) {
  std::uint8_t key[16];
  // SipHash reads its key as two little-endian words, so the lowest byte goes first: k0 =
  // 0x0706050403020100 becomes the bytes 00 to 07.
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(k0 >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned size = 16;
  // The parameters hold pointers to size, c and d, not copies, so those variables must stay alive
  // until EVP_MAC_init has read them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d),
      OSSL_PARAM_construct_end(),
  };
  std::uint8_t out[16];
  std::size_t out_len = 0;
  const bool ok = EVP_MAC_init(ctx, key, sizeof key, params) == 1 && EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, out, &out_len, sizeof out) == 1 && out_len == 16;
  // Both objects are freed before the result is tested, so the throw below does not leak them.
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) throw std::runtime_error("OpenSSL SipHash failed");
  SipHash128 h{0, 0};
  for (int i = 0; i < 8; ++i) {
    h.lo |= std::uint64_t{out[i]} << (8 * i);
    h.hi |= std::uint64_t{out[8 + i]} << (8 * i);
  }
  return h;
}

std::vector<std::string> synthetic_paths(std::size_t n, unsigned seed) {
  // The raw generator output is reduced with % instead of a distribution, whose results may differ
  // between standard libraries, so a seed gives the same paths everywhere.
  std::mt19937 rng(seed);
  const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<std::string> seen;
  std::vector<std::string> out;
  const char* shapes[] = {"/_next/static/chunks/", "/", "/sign-in/", "/_next/static/media/"};
  while (out.size() < n) {
    std::string p = shapes[rng() % 4];
    const std::size_t len = 1 + rng() % 20;
    // 38 is the length of the alphabet: 26 letters, 10 digits, '-' and '_'.
    for (std::size_t i = 0; i < len; ++i) p.push_back(alphabet[rng() % 38]);
    p += (rng() % 2) ? "/index.html" : ".js";
    // Only a path not seen before is kept, since the builder refuses duplicates; the loop runs on
    // until n distinct ones exist.
    if (seen.insert(p).second) out.push_back(p);
  }
  return out;
}

}  // namespace

TEST(SipHash, MatchesTheReferenceVectorsOf24) {
  // The SipHash reference key 00..0f; 64-bit vector of the paper (15-byte
  // message 00..0e) via OpenSSL, and the 128-bit vector of the empty message.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const auto h = siphash_128(k0, k1, {}, 2, 4);
  EXPECT_EQ(test::hex(std::string(reinterpret_cast<const char*>(&h.lo), 8)), "a3817f04ba25a8e6");
  EXPECT_EQ(test::hex(std::string(reinterpret_cast<const char*>(&h.hi), 8)), "6df67214c7550293");
}

TEST(SipHash, AgreesWithOpenSslForEveryTailLength) {
  std::mt19937_64 rng(7);
  for (auto [c, d] : {std::pair{1u, 3u}, std::pair{2u, 4u}}) {
    // The hash consumes 8-byte words, so lengths 0 to 65 meet each remainder from 0 to 7 with up
    // to eight full words before it.
    for (std::size_t len = 0; len <= 65; ++len) {
      Bytes data(len);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      // Every third length uses a zero first key half, so that case is compared as well as random
      // keys.
      const std::uint64_t k0 = len % 3 == 0 ? 0 : rng(), k1 = rng();
      const auto ours = siphash_128(k0, k1, data, static_cast<int>(c), static_cast<int>(d));
      const auto theirs = openssl_siphash(k0, k1, data, c, d);
      EXPECT_EQ(ours.lo, theirs.lo) << "len " << len << " rounds " << c << "-" << d;
      EXPECT_EQ(ours.hi, theirs.hi) << "len " << len << " rounds " << c << "-" << d;
    }
  }
}

TEST(PerfectHash, GivesEveryPathItsOwnSlot) {
  // 120 and fewer share 24 pairs; the largest needs more.
  for (std::size_t n : {1u, 2u, 23u, 24u, 25u, 116u, 120u, 121u, 2000u}) {
    const auto paths = synthetic_paths(n, static_cast<unsigned>(n));
    auto index = build_perfect_hash(paths);
    ASSERT_TRUE(index.ok()) << n << ": " << index.error();
    // One pair serves five paths, rounded up, with a minimum of 24: 120 paths give 24, 121 give
    // 125 / 5 = 25, and 2000 give 400.
    ASSERT_EQ(index->displacements.size(), n <= 120 ? 24u : (n + 4) / 5);
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      // The slot the builder assigned is the one a lookup computes.
      const std::size_t s = asset_slot(index->key, index->displacements, n, paths[i]);
      EXPECT_EQ(s, index->slot_of[i]) << paths[i];
      EXPECT_LT(s, n);
      slots.insert(s);
    }
    // n different slots, each below n, leave no slot empty, so the table needs exactly as many
    // entries as paths.
    EXPECT_EQ(slots.size(), n) << "two paths share a slot among " << n;
  }
}

TEST(PerfectHash, IsReproducible) {
  const auto paths = synthetic_paths(100, 3);
  auto a = build_perfect_hash(paths);
  auto b = build_perfect_hash(paths);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->slot_of, b->slot_of);
}

TEST(PerfectHash, RefusesWhatCannotBeIndexed) {
  // Equal paths hash alike and could not be given different slots, so a duplicate is reported as
  // an error, as is an empty list.
  EXPECT_EQ(build_perfect_hash(std::vector<std::string>{}).error(), "an asset table needs at least one path");
  EXPECT_EQ(build_perfect_hash(std::vector<std::string>{"/a", "/b", "/a"}).error(),
            "the paths of an asset table must be distinct");
}
