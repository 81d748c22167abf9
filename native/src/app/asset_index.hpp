#pragma once
// The perfect-hash index of the embedded site's asset table.
//
// A path's slot, for a table of N entries with key K and displacement pairs D:
//   (lo, hi) = SipHash-1-3-128(k0 = 0, k1 = K, path bytes)
//   g  = lo >> 32        f1 = lo & 0xffffffff        f2 = hi & 0xffffffff
//   (d1, d2) = D[g mod |D|]
//   slot = ((d2 + f1 * d1 + f2) mod 2^32) mod N
// The generator picks K and D so that every path of the table has a slot of
// its own; a lookup then costs one hash and one comparison.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::app {

struct SipHash128 {
  std::uint64_t lo;  // the first eight output bytes, little-endian
  std::uint64_t hi;  // the last eight
};

// SipHash with `c_rounds` compression and `d_rounds` finalisation rounds, in
// its 128-bit form; the key is k0 ‖ k1, each little-endian.
SipHash128 siphash_128(std::uint64_t k0, std::uint64_t k1, ByteView data, int c_rounds, int d_rounds);

// 24 pairs index up to 120 paths, about five paths a pair; a larger table
// gets one pair per five paths, so that the generator keeps finding a
// perfect hash quickly whatever the size of the export.
inline constexpr std::size_t kAssetDisplacementCount = 24;
constexpr std::size_t asset_displacement_count(std::size_t paths) {
  return paths <= 5 * kAssetDisplacementCount ? kAssetDisplacementCount : (paths + 4) / 5;
}

struct AssetDisplacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

std::size_t asset_slot(std::uint64_t key, std::span<const AssetDisplacement> displacements, std::size_t slot_count,
                       std::string_view path);

struct PerfectHashIndex {
  std::uint64_t key = 0;
  std::vector<AssetDisplacement> displacements;
  std::vector<std::uint32_t> slot_of;  // slot_of[i]: the slot of paths[i]
};

// Chooses a key and asset_displacement_count(paths.size()) pairs that give
// each of the distinct `paths` its own slot among paths.size().
// Deterministic: the same paths give the same index.
Result<PerfectHashIndex> build_perfect_hash(std::span<const std::string> paths);

}  // namespace sonvex::app
