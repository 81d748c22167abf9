#pragma once
// The embedded site: every file of the front end's static export, compressed
// one by one with brotli at build time into a table that the shell serves to
// the main window under the application's own origin. Nothing is
// decompressed until a file is asked for.
//
// Table layout (generated as constant data, see site/generate.cpp):
//   slots[N]       one entry per exported file, at the slot of its path
//                  (asset_index.hpp): path ("/index.html"), the offset and
//                  length of its brotli stream in `blob`, its decompressed size
//   blob           the brotli streams; files with identical content share one
//   key, displacements[24]   the perfect-hash index
//   script_hashes  "'sha256-<base64>'" of every .js file, ascending

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/asset_index.hpp"
#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::app {

struct AssetEntry {
  std::string_view path;
  std::uint32_t offset;
  std::uint32_t length;
  std::uint32_t size;
};

struct AssetTableData {
  std::uint64_t key;
  std::span<const AssetDisplacement> displacements;
  std::span<const AssetEntry> slots;
  std::string_view blob;
  std::span<const std::string_view> script_hashes;
};

// A file as the shell answers it.
struct Asset {
  std::string path;               // the table path that answered, "/home/index.html"
  std::string_view content_type;  // asset_content_type(path)
  Bytes body;                     // the decompressed file
};

class AssetTable {
 public:
  explicit AssetTable(const AssetTableData& data) : m_data(data) {}

  std::size_t size() const { return m_data.slots.size(); }
  std::span<const AssetEntry> entries() const { return m_data.slots; }

  // The entry whose path is exactly `path` (with its leading "/"), or null.
  const AssetEntry* find(std::string_view path) const;

  // The entry's file, decompressed into a fresh buffer.
  Result<Bytes> read(const AssetEntry& entry) const;

  // The entry that answers a request path of the main window (any query or
  // fragment is ignored): one trailing "/" dropped, the rest percent-decoded,
  // the leading "/" dropped, "" read as "index.html"; then the first that
  // exists of p, p + ".html", p + "/index.html" and finally "/index.html".
  // Null only for a table without "/index.html".
  const AssetEntry* resolve(std::string_view request_path) const;

  // resolve() and read() together, with the content type.
  Result<Asset> serve(std::string_view request_path) const;

  // The source expressions a content security policy would list to admit the
  // site's script files, ascending. No policy is configured, so nothing
  // reads them.
  std::span<const std::string_view> script_hashes() const { return m_data.script_hashes; }

  // The per-page inline-script hashes: none, for every page.
  std::span<const std::string_view> inline_script_hashes(std::string_view page) const {
    (void)page;
    return {};
  }

 private:
  AssetTableData m_data;
};

// The content type the shell answers a table path with, chosen by the
// path's extension (ASCII case ignored); "application/octet-stream" for an
// unknown one.
std::string_view asset_content_type(std::string_view path);

// The table built from ui/out. Defined by the sonvex_site library, which the
// programs that serve the site link.
const AssetTableData& embedded_site();

}  // namespace sonvex::app
