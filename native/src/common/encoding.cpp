/*
 * Turns bytes into base64 or hex text and back. The three base64 encoders share encode_into and
 * differ only in alphabet, padding and output type. Decoding looks symbols up in a table built at
 * compile time from the standard alphabet, so the URL-safe symbols are refused. Both decoders give
 * up at the first bad character and return no partial result.
 */
#include "common/encoding.hpp"

#include <array>

namespace sonvex {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes make 24 bits, written as four 6-bit symbols. Out is a parameter so that secret text
// is built directly in a SecureString and never passes through a plain string.
template <class Out>
void encode_into(ByteView in, const char* alphabet, bool pad, Out& out) {
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the second ending in four zero bits: 0x4d gives 19 and 16, so
    // "TQ==".
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) { out.push_back('='); out.push_back('='); }
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
}

constexpr std::array<std::int8_t, 256> make_std_table() {
  std::array<std::int8_t, 256> t{};
  // -1 marks a byte outside the alphabet. "=" is one of them, which is how padding in the middle
  // of the text is refused.
  for (auto& x : t) x = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStd[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kStdTable = make_std_table();

}  // namespace

std::string base64_encode(ByteView data) {
  std::string out;
  encode_into(data, kStd, true, out);
  return out;
}

SecureString base64_encode_secret(ByteView data) {
  SecureString out;
  encode_into(data, kStd, true, out);
  return out;
}

std::string base64url_encode_nopad(ByteView data) {
  std::string out;
  encode_into(data, kUrl, false, out);
  return out;
}

// Empty text succeeds with zero bytes, so failure shows in the optional and not in the size.
std::optional<SecureBytes> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // Counts two "=" at most; a third one is then read as a symbol and fails in the table.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  SecureBytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t symbols = last ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      v <<= 6;
      if (j >= symbols) continue;  // padding, checked below by position
      std::int8_t d = kStdTable[static_cast<unsigned char>(text[i + j])];
      if (d < 0) return std::nullopt;
      v |= static_cast<std::uint32_t>(d);
    }
    // Padding positions still shift v, so the first byte sits in bits 16 to 23 in a short group
    // too.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (symbols == 4) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    } else if (symbols == 3) {
      // Three symbols hold 18 bits for two bytes. "TWE=" passes, while "TWF=" differs only in the
      // two spare bits and is refused, so no two texts decode to the same bytes.
      if ((v & 0xff) != 0) return std::nullopt;  // non-canonical trailing bits
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {  // two symbols
      if ((v & 0xffff) != 0) return std::nullopt;
    }
  }
  return out;
}

std::string hex_lower(ByteView data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]);
    int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The digits "4" and "d" give 4 << 4 | 13 = 0x4d.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace sonvex
