// sonvex-site-gen EXPORT_DIR OUTPUT.cpp
//
// Turns every file under EXPORT_DIR (the front end's static export) into the
// constant asset table of app/assets.hpp: one brotli stream per distinct
// content, the perfect-hash index over the paths, and the script hashes.
// Runs at build time; the output is deterministic for a given export.

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/asset_index.hpp"
#include "common/encoding.hpp"

namespace fs = std::filesystem;
using namespace sonvex;

namespace {

struct File {
  std::string path;  // "/index.html"
  std::size_t blob;  // index into the distinct contents
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return s.str();
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& data) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), digest);
  return "'sha256-" + base64_encode(ByteView(digest, sizeof digest)) + "'";
}

// A C++ string literal of any bytes: every byte as \xNN, in lines.
void write_bytes_literal(std::ostream& out, const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  constexpr std::size_t kPerLine = 32;
  if (bytes.empty()) out << "    \"\"\n";
  for (std::size_t i = 0; i < bytes.size(); i += kPerLine) {
    out << "    \"";
    for (std::size_t j = i; j < std::min(bytes.size(), i + kPerLine); ++j) {
      const auto b = static_cast<unsigned char>(bytes[j]);
      out << "\\x" << digits[b >> 4] << digits[b & 15];
    }
    out << "\"\n";
  }
}

// Paths go into plain literals: they are the export's file names, but escape
// anything outside printable ASCII, quotes and backslashes all the same.
std::string text_literal(std::string_view s) {
  static const char* digits = "01234567";
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(c);
    } else {
      out += '\\';
      out += digits[(b >> 6) & 7];
      out += digits[(b >> 3) & 7];
      out += digits[b & 7];
    }
  }
  return out + "\"";
}

int run(const fs::path& dir, const fs::path& output) {
  if (!fs::is_directory(dir)) {
    std::cerr << "sonvex-site-gen: " << dir << " is not a directory\n";
    return 1;
  }
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) found.push_back(e.path());
  }

  std::vector<File> files;
  std::vector<std::string> contents;
  std::map<std::string, std::size_t> by_content;
  std::vector<std::string> scripts;
  for (const auto& p : found) {
    File f;
    f.path = "/" + fs::relative(p, dir).generic_string();
    std::string data = read_file(p);
    if (f.path.ends_with(".js")) scripts.push_back(script_hash(data));
    auto [it, fresh] = by_content.try_emplace(data, contents.size());
    if (fresh) contents.push_back(std::move(data));
    f.blob = it->second;
    files.push_back(std::move(f));
  }
  if (files.empty()) {
    std::cerr << "sonvex-site-gen: " << dir << " holds no files\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  std::sort(scripts.begin(), scripts.end());

  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  auto index = app::build_perfect_hash(paths);
  if (!index) {
    std::cerr << "sonvex-site-gen: " << index.error() << "\n";
    return 1;
  }

  // Brotli streams in content order, concatenated.
  std::string blob;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;  // offset, length
  for (const auto& c : contents) {
    std::string z = brotli(c);
    if (blob.size() + z.size() > UINT32_MAX || c.size() > UINT32_MAX) {
      std::cerr << "sonvex-site-gen: the export is too large\n";
      return 1;
    }
    placed.emplace_back(static_cast<std::uint32_t>(blob.size()), static_cast<std::uint32_t>(z.size()));
    blob += z;
  }

  std::vector<const File*> by_slot(files.size(), nullptr);
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[index->slot_of[i]] = &files[i];

  std::ostringstream out;
  out << "// Generated by sonvex-site-gen from the front end's static export; do not edit.\n"
      << "// " << files.size() << " files, " << contents.size() << " distinct contents, " << blob.size()
      << " bytes compressed.\n\n"
      << "#include \"app/assets.hpp\"\n\n"
      << "namespace sonvex::app {\n\nnamespace {\n\n";
  out << "constexpr AssetDisplacement kDisplacements[] = {\n";
  for (const auto& d : index->displacements) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  out << "};\n\nconstexpr AssetEntry kSlots[] = {\n";
  for (const File* f : by_slot) {
    const auto [offset, length] = placed[f->blob];
    out << "    {" << text_literal(f->path) << ", " << offset << "u, " << length << "u, " << contents[f->blob].size()
        << "u},\n";
  }
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& s : scripts) out << "    " << text_literal(s) << ",\n";
  if (scripts.empty()) out << "    \"\",\n";
  out << "};\n\nconstexpr char kBlob[] =\n";
  write_bytes_literal(out, blob);
  out << ";\n\n}  // namespace\n\n"
      << "const AssetTableData& embedded_site() {\n"
      << "  static const AssetTableData table{\n"
      << "      " << index->key << "ull,\n"
      << "      kDisplacements,\n"
      << "      kSlots,\n"
      << "      std::string_view(kBlob, sizeof kBlob - 1),\n"
      << "      std::span<const std::string_view>(kScriptHashes, " << scripts.size() << "),\n"
      << "  };\n"
      << "  return table;\n}\n\n}  // namespace sonvex::app\n";

  // Written beside the target and renamed over it, so an interrupted run
  // leaves no half file for the next build to compile.
  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f.good()) {
      std::cerr << "sonvex-site-gen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sonvex-site-gen EXPORT_DIR OUTPUT.cpp\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "sonvex-site-gen: " << e.what() << "\n";
    return 1;
  }
}
