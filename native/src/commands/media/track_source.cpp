/*
 * Decodes the page's description of where a track's bytes are and resolves it to a remote or local
 * track source. Decoding settles the shape alone: the variant, the presence of its text and the
 * types. Resolving then applies the rules of the chosen kind, and for files on disk it attaches
 * the conditions under which they may be opened later, together with the message for when those no
 * longer hold.
 */
#include "commands/media/track_source.hpp"

#include "commands/folders/synced_files.hpp"
#include "commands/media/offline_dir.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::media {

Result<playback::TrackSource> resolve_source(const app::AppHandle& app, const SourceArg& source, const Uuid& user_id,
                                             std::string_view user_text, std::string_view track_text) {
  switch (source.kind) {
    case SourceArg::Kind::Remote:
      return playback::TrackSource::remote(source.text);
    case SourceArg::Kind::Local: {
      // The directory comes before the name check, so a bad name is reported after the directory
      // has been created.
      auto dir = offline_dir(app, user_id);
      if (!dir) return std::move(dir).take_error();
      auto name = check_file_name(source.text);
      // The checked name is a single path component, so joining it to the directory cannot leave
      // that directory. No file info is pinned for an offline copy, unlike for a synced original.
      if (!name) return std::move(name).take_error();
      // An offline copy that became a link is not followed.
      return playback::TrackSource::local(*dir / *name, {platform::Links::NoFollow, std::nullopt,
                                                        "This offline copy has moved or changed."});
    }
    case SourceArg::Kind::Synced: {
      auto state = app.state<folders::FolderSyncState>();
      // Without folder sync state there is nothing to search, and the page gets the same message
      // as for a track that is not found.
      if (!state) return fail(std::string(kOriginalMoved));
      auto original = folders::find_synced_file(state->running, user_text, track_text);
      if (!original) return fail(std::string(kOriginalMoved));
      // Read only as the file found: no link anywhere on its path, the same
      // file at the same size.
      return playback::TrackSource::local(
          std::move(original->path),
          {platform::Links::NoFollowAnywhere, original->info, std::string(kOriginalMoved)});
    }
  }
  // Reached only if the kind holds a value outside the enumerators, since every case above
  // returns.
  return fail(std::string(kOriginalMoved));
}

}  // namespace sonvex::commands::media

using sonvex::Result;
using sonvex::app::invalid_length;
using sonvex::app::invalid_type;
using sonvex::app::json;
using sonvex::app::missing_field;
using sonvex::commands::media::OpenArgs;
using sonvex::commands::media::SourceArg;

namespace {

// The tag of an internally tagged record: a string naming one variant.
Result<SourceArg::Kind> variant_of(const json& tag) {
  // Checked first because get_ref throws when the JSON value is not a string.
  if (!tag.is_string()) return invalid_type(tag, "variant identifier");
  const auto& s = tag.get_ref<const std::string&>();
  if (s == "local") return SourceArg::Kind::Local;
  if (s == "remote") return SourceArg::Kind::Remote;
  if (s == "synced") return SourceArg::Kind::Synced;
  return sonvex::fail("unknown variant `" + s + "`, expected one of `local`, `remote`, `synced`");
}

}  // namespace

Result<SourceArg> sonvex::app::JsonDecode<SourceArg>::decode(const json& v) {
  if (v.is_object()) {
    auto tag = v.find("kind");
    if (tag == v.end()) return missing_field("kind");
    auto kind = variant_of(*tag);
    if (!kind) return std::move(kind).take_error();
    SourceArg out{*kind, {}};
    if (*kind == SourceArg::Kind::Synced) return out;  // other keys are ignored
    // The key that must hold the variant's text; a missing key is reported under this name.
    const char* key = *kind == SourceArg::Kind::Local ? "file" : "url";
    auto it = v.find(key);
    if (it == v.end()) return missing_field(key);
    if (!it->is_string()) return invalid_type(*it, "a string");
    out.text = it->get<std::string>();
    return out;
  }
  if (v.is_array()) {
    // An empty array has no tag, so it fails just as an object without "kind" does.
    if (v.empty()) return missing_field("kind");
    auto kind = variant_of(v[0]);
    if (!kind) return std::move(kind).take_error();
    // Elements after the tag: ["local", "a.flac"] has size 2, so rest is 1. The lengths in the
    // messages below leave the tag out as well.
    const std::size_t rest = v.size() - 1;
    SourceArg out{*kind, {}};
    if (*kind == SourceArg::Kind::Synced) {
      if (rest > 0) return invalid_length(rest, "0 elements in sequence");
      return out;
    }
    if (rest == 0) {
      return invalid_length(0, *kind == SourceArg::Kind::Local ? "struct variant SourceArg::Local with 1 element"
                                                               : "struct variant SourceArg::Remote with 1 element");
    }
    // The type is tested before surplus elements, so ["local", 5, 6] is reported as a wrong type
    // and not as a wrong length.
    if (!v[1].is_string()) return invalid_type(v[1], "a string");
    if (rest > 1) return invalid_length(rest, "1 element in sequence");
    out.text = v[1].get<std::string>();
    return out;
  }
  return invalid_type(v, "internally tagged enum SourceArg");
}

// Each entry pairs a JSON key with the member it fills. On failure the partly filled record is
// dropped and the error alone returned.
Result<OpenArgs> sonvex::app::JsonDecode<OpenArgs>::decode(const json& v) {
  OpenArgs a;
  auto st = decode_record(v, "struct OpenArgs",
                          {field("userId", a.user_id), field("trackId", a.track_id), field("format", a.format),
                           field("source", a.source), field("encryption", a.encryption)});
  if (!st) return std::move(st).take_error();
  return a;
}
