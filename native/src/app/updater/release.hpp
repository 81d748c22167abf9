#pragma once
// What a release's signature vouches for besides the package's bytes. The
// manifest is not signed, so its version alone says nothing; the release
// process therefore signs the version and the package's file name in the
// signature's trusted comment (minisign -t), which the global signature
// covers:
//
//   timestamp:<seconds>\tfile:<package file name>\tversion:<semantic version>
//
// Fields are name:value, separated by tabs, in any order; fields without a
// colon (minisign's own "hashed") and other names are ignored.

#include <string>
#include <string_view>

#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"
#include "common/result.hpp"

namespace sonvex::app::updater {

struct SignedRelease {
  SemVer version;
  std::string file;
};

// The version and file name of a trusted comment. Fails when either is
// missing, given twice or, for the version, not a semantic version.
Result<SignedRelease> read_signed_release(std::string_view trusted_comment);

// The last segment of a URL's path, as written ("" when the path ends in
// "/" or there is none).
std::string package_file_name(std::string_view url);

// Whether `update` may replace a program at version `current`: the
// signature's trusted comment verifies against `key`, names exactly the
// manifest's version and the file name of the manifest's package URL, and
// that version is newer than `current`. Everything here is known before the
// package is downloaded; the package itself is verified after.
Status check_release(const UpdateManifest& update, const MinisignSignature& sig, const MinisignPublicKey& key,
                     const SemVer& current);

}  // namespace sonvex::app::updater
