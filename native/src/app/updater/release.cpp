/*
 * Decides whether a manifest's update may replace the running version, by what the signer wrote in
 * the trusted comment. check_release verifies that comment, reads the version and file name from
 * it, and holds them against the manifest and the current version. Its order matters: the fields
 * are parsed only after the comment has verified.
 */
#include "app/updater/release.hpp"

#include <optional>

namespace sonvex::app::updater {

namespace {

// The value of the field `name`; none when absent. Fails when it is given
// more than once: which of them would the signer have meant?
Result<std::optional<std::string_view>> field(std::string_view comment, std::string_view name) {
  std::optional<std::string_view> found;
  // The scan goes on to the end even after a match, because only that shows a second field of the
  // same name.
  for (;;) {
    const auto tab = comment.find('\t');
    const std::string_view item = comment.substr(0, tab);
    // Only the first colon separates, so "file:a:b" has the value "a:b".
    if (const auto colon = item.find(':'); colon != std::string_view::npos && item.substr(0, colon) == name) {
      if (found) return fail("The update's signature names more than one " + std::string(name) + ".");
      found = item.substr(colon + 1);
    }
    if (tab == std::string_view::npos) return found;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

Result<SignedRelease> read_signed_release(std::string_view trusted_comment) {
  auto version = field(trusted_comment, "version");
  if (!version) return std::move(version).take_error();
  if (!*version) return fail("The update's signature names no version.");
  auto file = field(trusted_comment, "file");
  if (!file) return std::move(file).take_error();
  // An empty name is refused because package_file_name gives "" for a URL without a file, and the
  // two would then match.
  if (!*file || (*file)->empty()) return fail("The update's signature names no file.");
  auto parsed = parse_semver(**version);
  if (!parsed) {
    return fail("The update's signature names the version \"" + std::string(**version) +
                "\", which is not a semantic version.");
  }
  return SignedRelease{std::move(*parsed), std::string(**file)};
}

std::string package_file_name(std::string_view url) {
  // The query and fragment go first, since they may hold a "/": "/a/b.tar?x=/y" gives "b.tar".
  url = url.substr(0, url.find_first_of("?#"));
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto path = url.find('/');
    // Without this, a URL of only a host would yield the host as file name.
    if (path == std::string_view::npos) return "";
    url.remove_prefix(path);
  }
  // Without a "/", rfind gives npos, and adding 1 wraps to 0, so the whole text is returned.
  return std::string(url.substr(url.rfind('/') + 1));
}

Status check_release(const UpdateManifest& update, const MinisignSignature& sig, const MinisignPublicKey& key,
                     const SemVer& current) {
  // Nothing of the comment counts before it is known to be the signer's.
  if (auto st = verify_trusted_comment(key, sig); !st) return st;
  auto signed_release = read_signed_release(sig.trusted_comment);
  if (!signed_release) return std::move(signed_release).take_error();
  // The text as written: 0.1.9 and 0.1.9+rebuilt rank alike but are not the
  // same release.
  if (signed_release->version.text != update.version.text) {
    return fail("The update's signature is for version " + signed_release->version.text + ", not for " +
                update.version.text + ".");
  }
  // An equal rank is refused as well, and so is 0.2.0-rc.1 when 0.2.0 is running.
  if (compare(signed_release->version, current) <= 0) {
    return fail("The update's version " + signed_release->version.text + " is not newer than the running version " +
                current.text + ".");
  }
  const std::string file = package_file_name(update.url);
  // Compared as written, without percent-decoding: "a%20b" does not match "a b".
  if (signed_release->file != file) {
    return fail("The update's signature is for the file " + signed_release->file + ", not for " +
                (file.empty() ? "the package's address" : file) + ".");
  }
  return {};
}

}  // namespace sonvex::app::updater
