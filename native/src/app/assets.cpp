/*
 * Answers a request path with a decompressed file from the embedded table. The path is cleaned and
 * decoded, then tried under several names; each try hashes to one slot and compares the stored
 * path there. The entry found locates a brotli stream in the shared blob, which is decompressed
 * anew for each call, and its own path decides the content type.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "common/encoding.hpp"

namespace sonvex::app {

namespace {

// "%XY" becomes the byte 0xXY; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the string, so a trailing "%4" is copied as it is. Decoding is
    // done once: "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit_value(s[i + 1]);
      const int lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Only s is lowered, so the suffix must be given in lower case.
bool iends_with(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const {
  // asset_slot divides by both sizes, so an empty table has to be answered here.
  if (m_data.slots.empty() || m_data.displacements.empty()) return nullptr;
  const auto& e = m_data.slots[asset_slot(m_data.key, m_data.displacements, m_data.slots.size(), path)];
  return e.path == path ? &e : nullptr;
}

Result<Bytes> AssetTable::read(const AssetEntry& entry) const {
  // Checked before a pointer into the blob is formed, with the sum taken in size_t.
  if (std::size_t{entry.offset} + entry.length > m_data.blob.size()) {
    return fail("embedded asset " + std::string(entry.path) + " lies outside the table");
  }
  Bytes out(entry.size);
  std::uint8_t none = 0;
  std::size_t decoded = out.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(m_data.blob.data()) + entry.offset;
  // decoded goes in as the buffer's capacity and comes back as the bytes written, so a stream
  // shorter than entry.size is caught too. An empty asset may have a null buffer, so the decoder
  // gets the address of a spare byte.
  const auto r = BrotliDecoderDecompress(entry.length, in, &decoded, out.empty() ? &none : out.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) {
    return fail("embedded asset " + std::string(entry.path) + " is corrupt");
  }
  return out;
}

const AssetEntry* AssetTable::resolve(std::string_view request_path) const {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the file
  // name.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string p = percent_decode(path);
  if (p.starts_with('/')) p.erase(0, 1);
  if (p.empty()) p = "index.html";
  const std::string key = "/" + p;
  // "/about/?x=1" tries "/about", "/about.html", "/about/index.html" and last "/index.html".
  // Unknown paths therefore get the start page, and null means that the table lacks it.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (const AssetEntry* e = find(candidate)) return e;
  }
  return nullptr;
}

Result<Asset> AssetTable::serve(std::string_view request_path) const {
  const AssetEntry* e = resolve(request_path);
  if (e == nullptr) return fail("the embedded site has no index.html");
  auto body = read(*e);
  if (!body) return std::move(body).take_error();
  // The type follows the file found, not the request: "/about" answered by "/about.html" is sent
  // as HTML.
  return Asset{std::string(e->path), asset_content_type(e->path), std::move(*body)};
}

std::string_view asset_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      // The client router fetches each route's payload (index.txt) and
      // accepts it from a static host as plain text.
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
  }};
  const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  for (const auto& [ext, type] : kTypes) {
    // The dot is part of each suffix, so "a.mjs" does not match ".js" and the order of the entries
    // does not matter.
    if (iends_with(name, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace sonvex::app
