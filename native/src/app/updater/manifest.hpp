#pragma once
// The update manifest (latest.json) and the versions it compares.
//
//   {"version": "0.1.9", "notes": "…", "pub_date": "2024-05-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}, …}}
//
// A top-level "url" and "signature" serve when the manifest has no entry for
// this build's platform. The signature is the minisign signature file, as
// its text or as the base64 of its text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_decode.hpp"
#include "common/result.hpp"

namespace sonvex::app::updater {

// The manifest's platform key for this build ("linux-x86_64" on x86-64).
std::string_view build_target();

// A semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH, an optional
// pre-release after "-" and build metadata after "+".
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string text;              // as written
};

std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: negative, 0 or positive. Build metadata does not count.
int compare(const SemVer& a, const SemVer& b);

struct UpdateManifest {
  SemVer version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the signature file's text
  json raw;
};

// Fails with a sentence when the text is not a manifest or has no package
// for `target`.
Result<UpdateManifest> parse_manifest(std::string_view body, std::string_view target);

}  // namespace sonvex::app::updater
