/*
 * Maps each path of a fixed set to its own slot, so that a lookup needs no probing. The builder
 * hashes the paths under a candidate key, groups them into buckets by one part of the hash, and
 * searches for a displacement pair per bucket that sends its paths to free slots. The lookup
 * repeats the same hash, split and slot formula with the stored key and pairs. Those steps must
 * stay identical on both sides, or tables already generated stop resolving.
 */
#include "app/asset_index.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace sonvex::app {

namespace {

// b must lie between 1 and 63, because a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
};

// Reads n bytes, at most 8, lowest first whatever the machine's byte order: 01 02 gives 0x0201.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// splitmix64: the generator's source of candidate keys.
std::uint64_t next_key(std::uint64_t& state) {
  // The state advances on each call, so a fixed seed yields the same sequence of keys in every
  // run.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct PathHash {
  std::uint32_t g, f1, f2;
};

PathHash split(const SipHash128& h) {
  return {static_cast<std::uint32_t>(h.lo >> 32), static_cast<std::uint32_t>(h.lo), static_cast<std::uint32_t>(h.hi)};
}

// n must not be zero. With d1 = 2, d2 = 1, f1 = 3, f2 = 4 and n = 5, mixed is 1 + 6 + 4 = 11 and
// the slot is 1.
std::uint32_t slot_for(const PathHash& h, AssetDisplacement d, std::size_t n) {
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // wraps modulo 2^32
  return static_cast<std::uint32_t>(mixed % n);
}

constexpr int kMaxKeys = 4096;

}  // namespace

SipHash128 siphash_128(std::uint64_t k0, std::uint64_t k1, ByteView data, int c_rounds, int d_rounds) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // the 128-bit form
  // For 19 bytes, whole is 16 and three bytes are left for the last block.
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(data.data() + i, 8);
    s.v3 ^= m;
    s.rounds(c_rounds);
    s.v0 ^= m;
  }
  // Last block: the remaining bytes, with the length's low byte on top.
  const std::size_t rest = data.size() - whole;
  // At most seven bytes remain, so the top byte is free for the length; the shift drops its higher
  // bits. For 19 bytes the top byte is 0x13. An input that is a multiple of eight, even an empty
  // one, still gets this block.
  const std::uint64_t last = (rest ? load_le(data.data() + whole, rest) : 0) | (std::uint64_t{data.size()} << 56);
  s.v3 ^= last;
  s.rounds(c_rounds);
  s.v0 ^= last;

  s.v2 ^= 0xee;
  s.rounds(d_rounds);
  const std::uint64_t lo = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  s.rounds(d_rounds);
  const std::uint64_t hi = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {lo, hi};
}

// Neither the displacements nor slot_count may be empty or zero, as both are divisors. A path
// outside the table also gets a slot, so the caller must compare the stored path.
std::size_t asset_slot(std::uint64_t key, std::span<const AssetDisplacement> displacements, std::size_t slot_count,
                       std::string_view path) {
  const PathHash h = split(siphash_128(0, key, as_bytes(path), 1, 3));
  return slot_for(h, displacements[h.g % displacements.size()], slot_count);
}

Result<PerfectHashIndex> build_perfect_hash(std::span<const std::string> paths) {
  const std::size_t n = paths.size();
  if (n == 0) return fail("an asset table needs at least one path");
  if (n > UINT32_MAX) return fail("too many paths for an asset table");
  const std::size_t displacement_count = asset_displacement_count(n);
  // Equal paths hash alike under every key and could never be separated, so they are refused
  // before the search.
  if (std::set<std::string_view>(paths.begin(), paths.end()).size() != n) {
    return fail("the paths of an asset table must be distinct");
  }

  // Buckets with more paths are harder to place, so they go first, while
  // most slots are free. Each bucket tries displacement pairs until all its
  // paths land on free slots; a bucket that finds none starts over with the
  // next key.
  const std::uint32_t d1_tries = static_cast<std::uint32_t>(std::max<std::size_t>(n, 1024));
  // Raising d2 by one moves all of a bucket's paths on by one slot, apart from the 2^32 wrap, so
  // values from n upward would mostly repeat earlier layouts.
  const std::uint32_t d2_tries = static_cast<std::uint32_t>(n);
  std::uint64_t seed = 0x536f6e7665785f31ULL;
  std::vector<PathHash> hashes(n);
  std::vector<std::vector<std::uint32_t>> buckets(displacement_count);
  std::vector<std::uint32_t> order(displacement_count);
  std::vector<std::uint8_t> taken(n);
  std::vector<std::uint32_t> trial;

  for (int attempt = 0; attempt < kMaxKeys; ++attempt) {
    PerfectHashIndex index;
    index.key = next_key(seed);
    // Buckets without paths keep the pair {0, 0}.
    index.displacements.assign(displacement_count, AssetDisplacement{0, 0});
    index.slot_of.assign(n, 0);
    for (auto& b : buckets) b.clear();
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = split(siphash_128(0, index.key, as_bytes(paths[i]), 1, 3));
      buckets[hashes[i].g % displacement_count].push_back(static_cast<std::uint32_t>(i));
    }
    std::iota(order.begin(), order.end(), 0u);
    // The stable sort keeps buckets of equal size in index order, so the outcome does not depend
    // on the library's sort.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });
    std::fill(taken.begin(), taken.end(), 0);

    bool placed_all = true;
    for (std::uint32_t b : order) {
      const auto& members = buckets[b];
      // The order is by falling size, so the first empty bucket means that all paths are placed.
      if (members.empty()) break;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < d1_tries && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < d2_tries && !placed; ++d2) {
          trial.clear();
          bool fits = true;
          for (std::uint32_t m : members) {
            const std::uint32_t s = slot_for(hashes[m], {d1, d2}, n);
            // Paths of one bucket can also collide with each other, hence the search in trial.
            // taken changes only once the whole bucket fits, so a failed pair leaves nothing to
            // undo.
            if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
              fits = false;
              break;
            }
            trial.push_back(s);
          }
          if (!fits) continue;
          for (std::size_t k = 0; k < members.size(); ++k) {
            taken[trial[k]] = 1;
            index.slot_of[members[k]] = trial[k];
          }
          index.displacements[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return index;
  }
  return fail("no perfect hash found for the asset table");
}

}  // namespace sonvex::app
