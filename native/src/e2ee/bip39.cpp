/*
 * Converts 32 bytes of entropy to 24 words and back. The 256 bits and the first 8 bits of their
 * SHA-256 make 264 bits, cut into 24 numbers of 11 bits, each the position of a word in the list.
 * The way back lower-cases and splits the phrase, looks up each word, rebuilds the bits and
 * compares the checksum. The list and its index are built on first use and kept for the rest of
 * the run.
 */
#include "e2ee/bip39.hpp"

#include <openssl/sha.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sonvex::e2ee {
namespace {

// The words in the list and the keys of the index are views into this array, so it must stay in
// static storage.
constexpr char kStoredWordList[] =
#include "bip39_english.inc"
    ;

bool is_separator(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
  // The ASCII characters that are neither letters nor digits. Digits don't separate, so "1.zoo"
  // splits into "1" and "zoo".
  if ((c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e))
    return true;
  switch (c) {
    case 0x2013: case 0x2014:  // en and em dash
    case 0x2018: case 0x2019:  // single curly quotes
    case 0x201c: case 0x201d:  // double curly quotes
    case 0x2026:               // ellipsis
    case 0x00ab: case 0x00bb:  // guillemets
    case 0x00b7:               // middle dot
      return true;
    default:
      return false;
  }
}

// Full Unicode lower-casing, independent of any locale.
SecureString to_lower_full(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  SecureString out;
  out.reserve(text.size());
  std::string tmp;
  u.toUTF8String(tmp);
  out.append(tmp);
  wipe(tmp.data(), tmp.capacity());
  // The UTF-16 copy held the phrase as well.
  if (u.length() > 0) wipe(u.getBuffer(u.length()), static_cast<std::size_t>(u.length()) * sizeof(char16_t));
  u.releaseBuffer(0);
  return out;
}

}  // namespace

// The - 1 leaves out the NUL that ends the literal.
std::string_view bip39_stored_text() { return {kStoredWordList, sizeof kStoredWordList - 1}; }

const std::vector<std::string_view>& bip39_words() {
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> list;
    std::string_view text = bip39_stored_text();
    while (!text.empty()) {
      std::size_t nl = text.find('\n');
      // On a last line without a newline nl is npos, and substr takes the rest. A newline at the
      // very end adds no empty entry, as the loop stops once the text is empty.
      std::string_view line = text.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      list.push_back(line);
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    // An 11-bit number runs from 0 to 2047, so entropy_to_mnemonic can index the list unchecked
    // only while it has exactly 2048 entries.
    if (list.size() != 2048) {
      std::fprintf(stderr, "bip39 wordlist must have 2048 words\n");
      std::abort();
    }
    return list;
  }();
  return words;
}

const std::unordered_map<std::string_view, std::uint16_t>& bip39_index() {
  static const std::unordered_map<std::string_view, std::uint16_t> index = [] {
    std::unordered_map<std::string_view, std::uint16_t> map;
    const auto& words = bip39_words();
    map.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) map.emplace(words[i], static_cast<std::uint16_t>(i));
    return map;
  }();
  return index;
}

std::vector<std::string> entropy_to_mnemonic(std::span<const std::uint8_t, 32> entropy) {
  SecretArray<33> b;
  std::copy(entropy.begin(), entropy.end(), b.data());
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), entropy.size(), digest);
  b[32] = digest[0];
  wipe(digest, sizeof digest);

  const auto& words = bip39_words();
  std::vector<std::string> out;
  out.reserve(24);
  for (std::size_t i = 0; i < 24; ++i) {
    unsigned n = 0;
    // Bits count from the top of byte 0. Word 1 takes bits 11 to 21, the low five bits of b[1] and
    // then the top six of b[2].
    for (std::size_t bit = 11 * i; bit < 11 * i + 11; ++bit) n = (n << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1u);
    out.emplace_back(words[n]);
  }
  return out;
}

// Returns views into text, which must outlive them. A run of separators yields no empty words,
// because a word is closed only if one was open; word_start is -1 between words.
std::vector<std::string_view> split_phrase_words(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t word_start = -1;
  while (i < len) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // An ill-formed sequence (c < 0) is not a separator: it stays in its word.
    if (c >= 0 && is_separator(c)) {
      if (word_start >= 0) out.push_back(text.substr(word_start, at - word_start));
      word_start = -1;
    } else if (word_start < 0) {
      word_start = at;
    }
  }
  if (word_start >= 0) out.push_back(text.substr(word_start));
  return out;
}

// Checks run in a fixed order: word count, then the first unknown word, then the checksum.
std::variant<Key32, E2eeError> mnemonic_to_entropy(std::string_view phrase) {
  SecureString lowered = to_lower_full(phrase);
  std::vector<std::string_view> words = split_phrase_words(lowered.view());
  if (words.size() != 24) return E2eeError::wrong_word_count(words.size());

  const auto& index = bip39_index();
  // Starts as all zeros, so the loop only has to set the 1 bits.
  SecretArray<33> b;
  for (std::size_t i = 0; i < 24; ++i) {
    auto it = index.find(words[i]);
    // The word is copied into the error because the view points into lowered, which is wiped on
    // return.
    if (it == index.end()) return E2eeError::unknown_word(std::string(words[i]));
    const unsigned n = it->second;
    for (unsigned k = 0; k < 11; ++k) {
      if ((n >> (10 - k)) & 1u) {
        std::size_t bit = 11 * i + k;
        // Reverses the packing: for word 1 with n = 1024 only k = 0 is set, so bit is 11 and b[1]
        // gains 0x80 >> 3 = 0x10.
        b[bit / 8] = static_cast<std::uint8_t>(b[bit / 8] | (0x80u >> (bit % 8)));
      }
    }
  }
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), 32, digest);
  // Only one byte is compared, so about one in 256 wrong phrases made of listed words still
  // passes.
  const bool ok = digest[0] == b[32];
  wipe(digest, sizeof digest);
  if (!ok) return E2eeError::bad_checksum();
  Key32 entropy;
  std::copy_n(b.data(), 32, entropy.data());
  return entropy;
}

}  // namespace sonvex::e2ee
