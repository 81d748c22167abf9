/*
 * Turns the JSON text of an update manifest into checked fields and orders the versions it names.
 * parse_manifest validates the version first, then picks the package entry for the target, then
 * requires its url and signature; the first failure ends it with a sentence. parse_semver cuts the
 * text from the right, and compare relies on the identifiers it let through. The functions share
 * no mutable state.
 */
#include "app/updater/manifest.hpp"

#include <algorithm>
#include <charconv>

#include "common/encoding.hpp"

namespace sonvex::app::updater {

namespace {

// An empty text is not a number, which is how "1..2" comes to be refused.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" passes and "01" does not. A value above the 64-bit range makes from_chars report an error
// and gives nullopt too.
std::optional<std::uint64_t> numeric(std::string_view s) {
  // No leading zeros, as semver writes numbers.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

Error bad_manifest(const std::string& why) { return fail("The update manifest is not valid: " + why + "."); }

// The signature field: the file's text, or base64 of it.
std::string signature_text(const std::string& field) {
  // The decoded form counts only when it begins as a signature file does. Otherwise the field is
  // returned unchanged, without an error here.
  if (auto raw = base64_decode_strict(field)) {
    std::string text(raw->begin(), raw->end());
    if (text.starts_with("untrusted comment:")) return text;
  }
  return field;
}

}  // namespace

std::string_view build_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  v.text = std::string(text);
  std::string_view rest = text;
  // Build metadata goes first because it may hold a "-" of its own: "1.0.0+a-b" has no
  // pre-release. A second "+" ends up inside an identifier and is refused there.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!identifier_chars(id)) return std::nullopt;
    }
    rest = rest.substr(0, plus);
  }
  // Only the first "-" separates; later ones belong to identifiers, so "1.0.0-rc-1.2" gives "rc-1"
  // and "2".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      // An all-digit identifier must also fit numeric(): "rc.01" is refused, "rc.01a" is not.
      // compare depends on this when it dereferences numeric() unchecked.
      if (!identifier_chars(id) || (all_digits(id) && !numeric(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = numeric(core[0]), b = numeric(core[1]), c = numeric(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // The first differing identifier decides: for alpha.2 against alpha.10 the first pair is equal,
  // then 2 < 10 as numbers gives -1, where a text comparison would say the opposite.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      auto nx = numeric(x), ny = numeric(y);
      if (*nx != *ny) return *nx < *ny ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: alpha comes before
  // alpha.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

Result<UpdateManifest> parse_manifest(std::string_view body, std::string_view target) {
  // With exceptions switched off, text that is not JSON gives a discarded value, tested next.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return bad_manifest("it is not JSON");
  if (!doc.is_object()) return bad_manifest("it is not a JSON object");
  UpdateManifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return bad_manifest("it names no version");
  auto parsed = parse_semver(version->get<std::string>());
  if (!parsed) return bad_manifest("its version \"" + version->get<std::string>() + "\" is not a semantic version");
  m.version = std::move(*parsed);
  // Notes and date are optional; one of another type is treated as absent.
  if (auto n = doc.find("notes"); n != doc.end() && n->is_string()) m.notes = n->get<std::string>();
  if (auto d = doc.find("pub_date"); d != doc.end() && d->is_string()) m.pub_date = d->get<std::string>();

  // Points into doc, as do the iterators below, so doc must stay in place until the fields are
  // copied.
  const json* entry = nullptr;
  if (auto p = doc.find("platforms"); p != doc.end()) {
    if (!p->is_object()) return bad_manifest("its platforms are not an object");
    if (auto e = p->find(std::string(target)); e != p->end()) entry = &*e;
  }
  // The top level serves only when the target has no entry. An entry that is there but malformed
  // fails below and does not fall back.
  if (entry == nullptr && doc.contains("url")) entry = &doc;
  if (entry == nullptr) return fail("The update manifest has no package for " + std::string(target) + ".");
  if (!entry->is_object()) return bad_manifest("the entry for " + std::string(target) + " is not an object");
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty()) {
    return bad_manifest("the package for " + std::string(target) + " has no url");
  }
  if (sig == entry->end() || !sig->is_string() || sig->get<std::string>().empty()) {
    return bad_manifest("the package for " + std::string(target) + " has no signature");
  }
  m.url = url->get<std::string>();
  m.signature = signature_text(sig->get<std::string>());
  // Moved last, since url and sig refer into doc.
  m.raw = std::move(doc);
  return m;
}

}  // namespace sonvex::app::updater
