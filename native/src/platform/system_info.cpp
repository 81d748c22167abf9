/*
 * Gathers a best-effort description of the machine from small text files and uname.
 * describe_system reads each source through read_small_file, picks the os-release value with
 * os_release_value, and passes what it found through clean. A source that cannot be read becomes
 * an empty string, which then selects the fallback.
 */
#include "platform/system_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "common/utf8.hpp"

namespace sonvex::platform {
namespace {

// These files are a few hundred bytes; anything past this is not a value.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[4096];
  // The last, short read sets the stream's fail bit yet still delivers bytes, so the count
  // decides. The read after it counts 0 and ends the loop; a longer file stops after sixteen
  // blocks of 4096.
  while (data.size() < kMaxFileBytes && in.read(buf, sizeof buf).gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets only the eof and fail bits; the bad bit means a real read error, and the
  // partial data is dropped.
  if (in.bad()) return std::nullopt;
  if (data.size() > kMaxFileBytes) data.resize(kMaxFileBytes);
  return data;
}

std::string clean(std::string_view bytes) { return std::string(trim_white_space(utf8_lossy(bytes))); }

std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == s.npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A backslash before any other character, or at the very end, is kept: \$x becomes $x, while \n
// stays two characters. The escaped character is consumed too, so \\$ gives \$.
std::string unescape(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && std::string_view("\\$\"'`").find(v[i + 1]) != std::string_view::npos) {
      out.push_back(v[++i]);
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

std::string dmi_value(const std::filesystem::path& dir, const char* name) {
  auto data = read_small_file(dir / name);
  return data ? clean(*data) : std::string();
}

}  // namespace

std::string os_release_value(std::string_view text, std::string_view name) {
  std::string value;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim_ascii(text.substr(0, nl));
    text = nl == text.npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    // Blanks around the equals sign are not trimmed, so "NAME = x" fails is_name and is skipped.
    if (eq == line.npos || !is_name(line.substr(0, eq)) || line.substr(0, eq) != name) continue;
    std::string_view v = line.substr(eq + 1);
    // The length check keeps a lone quote from serving as both the opening and the closing one.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
      value = std::string(v.substr(1, v.size() - 2));  // single quotes keep everything
    } else if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      value = unescape(v.substr(1, v.size() - 2));
    } else {
      value = unescape(v);
    }
  }
  return value;
}

SystemDescription describe_system(const SystemSources& sources) {
  SystemDescription d;
  struct utsname uts {};
  const bool have_uname = ::uname(&uts) == 0;

  // os-release(5): the first file that exists is the only one read.
  for (const auto& path : sources.os_release) {
    auto text = read_small_file(path);
    if (!text) continue;
    d.os_version = clean(os_release_value(*text, "PRETTY_NAME"));
    break;
  }
  // Also reached when the file that was read has no PRETTY_NAME; the next file is not tried then.
  if (d.os_version.empty() && have_uname) d.os_version = clean(uts.release);

  const std::string vendor = dmi_value(sources.dmi, "sys_vendor");
  const std::string product = dmi_value(sources.dmi, "product_name");
  // The space is added only between two non-empty parts.
  d.model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;

  if (have_uname) d.arch = clean(uts.machine);
  return d;
}

}  // namespace sonvex::platform
