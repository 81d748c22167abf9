#include "app/updater/updater.hpp"

#include <charconv>

#include "app/config.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/release.hpp"
#include "common/encoding.hpp"
#include "platform/staged_file.hpp"

namespace sonvex::app::updater {

namespace {

constexpr auto kCheckTimeout = std::chrono::seconds(30);
// A manifest is a few KiB; an answer that goes on past this is not one and
// is not read to its end.
constexpr std::size_t kMaxManifestBytes = 256 * 1024;
constexpr auto kDownloadTimeout = std::chrono::hours(1);
// Progress goes to the page in pieces of at least this size (and the last one).
constexpr std::uint64_t kProgressStep = 64 * 1024;
// The manifest and the package come over TLS only, on every redirect hop:
// the manifest is not signed, and a plain-http hop would let anyone on the
// way choose what it offers and where the package comes from.
constexpr const char* kProtocols = "https";

std::string failure_text(const platform::HttpError& e) { return e.text(); }

Result<MinisignPublicKey> configured_key(const std::string& pubkey_base64) {
  if (pubkey_base64.empty()) return fail("This build has no updater public key, so no update can be verified.");
  auto file = base64_decode_strict(pubkey_base64);
  if (!file) return fail("The updater's public key is not base64.");
  return parse_public_key(as_text(*file));
}

// Whether the update's signature, made with the configured key, vouches for
// the manifest's version and package and that version is newer than the
// running one: everything that can be known before the download.
Status vouched(const UpdaterSettings& settings, const UpdateManifest& update, const SemVer& current) {
  auto key = configured_key(settings.pubkey_base64);
  if (!key) return std::move(key).take_error();
  auto sig = parse_signature(update.signature);
  if (!sig) return std::move(sig).take_error();
  if (sig->key_id != key->key_id) {
    return fail("The update was signed with another key (" + key_id_text(sig->key_id) + ", expected " +
                key_id_text(key->key_id) + ").");
  }
  return check_release(update, *sig, *key, current);
}

}  // namespace

UpdaterSettings configured_settings(std::filesystem::path program) {
  UpdaterSettings s;
  for (auto e : config::kUpdaterEndpoints) s.endpoints.emplace_back(e);
  s.pubkey_base64 = std::string(config::kUpdaterPubkey);
  s.current_version = std::string(config::kVersion);
  s.target = std::string(build_target());
  s.program = std::move(program);
  return s;
}

Result<std::optional<UpdateManifest>> check_for_update(const UpdaterSettings& settings) {
  auto current = parse_semver(settings.current_version);
  if (!current) return fail("The running version " + settings.current_version + " is not a semantic version.");
  std::string last = "no update endpoint is configured";
  for (const auto& endpoint : settings.endpoints) {
    platform::HttpRequest req;
    req.url = endpoint;
    req.headers = {{"Accept", "application/json"}};
    req.timeout = kCheckTimeout;
    req.protocols = kProtocols;
    req.redirects.max_hops = 5;
    req.network = settings.network;
    req.max_body_kept = kMaxManifestBytes;
    auto r = platform::http_send(req);
    if (!r) {
      last = failure_text(r.error());
      continue;
    }
    if (r.response().status != 200) {
      last = "HTTP status " + std::to_string(r.response().status);
      continue;
    }
    if (r.response().body_cut) {
      last = "the update manifest is larger than " + std::to_string(kMaxManifestBytes / 1024) + " KiB";
      continue;
    }
    auto manifest = parse_manifest(r.response().body, settings.target);
    if (!manifest) {
      last = manifest.error();
      continue;
    }
    if (compare(manifest->version, *current) <= 0) return std::optional<UpdateManifest>();
    // The manifest itself is not signed: an update is offered only when its
    // signature vouches for it, so a changed manifest never prompts.
    if (auto st = vouched(settings, *manifest, *current); !st) {
      last = st.error();
      continue;
    }
    return std::optional<UpdateManifest>(std::move(*manifest));
  }
  return fail("Couldn't check for updates: " + last);
}

Status download_and_install(const UpdaterSettings& settings, const UpdateManifest& update, const InstallEvents& events) {
  // Everything that can be checked before the download is, again: the
  // update may come from an older check.
  auto current = parse_semver(settings.current_version);
  if (!current) return fail("The running version " + settings.current_version + " is not a semantic version.");
  if (auto st = vouched(settings, update, *current); !st) return fail(st.error() + " The update was not installed.");
  auto key = configured_key(settings.pubkey_base64);
  auto sig = parse_signature(update.signature);
  if (!key || !sig) return fail("The update can't be verified. The update was not installed.");
  auto staged = platform::StagedFile::create_beside(settings.program);
  if (!staged) return fail("The update can't be installed: " + staged.error());

  std::uint64_t pending = 0;
  bool started = false;
  Status write_failure;
  platform::HttpRequest req;
  req.url = update.url;
  req.timeout = kDownloadTimeout;
  req.protocols = kProtocols;
  req.redirects.max_hops = 5;
  req.network = settings.network;
  req.sink = platform::ResponseSink{
      [&](const platform::HttpResponseHead& head) -> Status {
        if (head.status < 200 || head.status >= 300) return fail("HTTP status " + std::to_string(head.status));
        std::optional<std::uint64_t> length;
        if (auto cl = platform::find_header(head.headers, "content-length")) {
          std::uint64_t v = 0;
          auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), v);
          if (ec == std::errc() && p == cl->data() + cl->size()) length = v;
        }
        started = true;
        if (events.started) events.started(length);
        return {};
      },
      [&](ByteView data) -> Status {
        if (auto st = staged->write(data); !st) {
          write_failure = st;
          return st;
        }
        pending += data.size();
        if (pending >= kProgressStep) {
          if (events.progress) events.progress(pending);
          pending = 0;
        }
        return {};
      }};
  auto r = platform::http_send(req);
  if (!r) {
    if (!write_failure) return fail("The update can't be installed: " + write_failure.error());
    return fail("Couldn't download the update: " + failure_text(r.error()));
  }
  if (!started) return fail("Couldn't download the update: HTTP status " + std::to_string(r.response().status));
  if (pending > 0 && events.progress) events.progress(pending);
  if (events.finished) events.finished();

  // The bytes on disk are the ones verified and the ones installed.
  if (auto st = verify_file(*key, *sig, staged->file()); !st) {
    return fail(st.error() + " The update was not installed.");
  }
  if (auto st = staged->commit(); !st) return fail("The update can't be installed: " + st.error());
  return {};
}

}  // namespace sonvex::app::updater
