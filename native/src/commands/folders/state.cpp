/*
 * Loads, checks and saves the per-account Config as JSON, and guards the state that the commands,
 * the watcher and the worker share. Bytes on disk pass through load_config and parse_config, which
 * accept a whole document or nothing; save_config goes back through serialize_config and a
 * replacing write. The small helpers on RunningSync and Config take no lock themselves, so their
 * caller must already hold the one from SharedSync::lock or lock_for_account.
 */
#include "commands/folders/state.hpp"

#include <set>

#include "common/utf8.hpp"
#include "platform/directory_watcher.hpp"
#include "platform/file_system.hpp"

namespace sonvex::commands::folders {
namespace {

namespace fs = std::filesystem;
using app::json;

// Refuses a key that occurs twice in one object; builds nothing.
class DuplicateKeyCheck {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) {
    m_objects.emplace_back();
    return true;
  }
  // Returning false makes sax_parse stop and fail, so {"a":1,"a":2} is refused at the second "a".
  bool key(string_t& k) { return m_objects.back().insert(k).second; }
  bool end_object() {
    m_objects.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // One set per object still open, the innermost last. A nested object gets its own set, so
  // {"a":{"a":1}} passes.
  std::vector<std::set<std::string>> m_objects;
};

// A JSON integer from 0 to 2^64-1; nothing for fractions and negatives.
std::optional<std::uint64_t> as_size(const json& v) {
  // The parser stores non-negative integers as unsigned, so 5 is taken here. A 5.0 is a float and
  // falls through both tests.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// One value that `read` refuses fails the whole map. `out` may then already hold earlier entries,
// so the caller must discard it, as parse_config does with its Config.
template <class V, class Read>
bool read_map(const json& obj, std::map<std::string, V>& out, Read read) {
  if (!obj.is_object()) return false;
  for (const auto& [k, v] : obj.items()) {
    auto value = read(v);
    if (!value) return false;
    out.emplace(k, std::move(*value));
  }
  return true;
}

// The id becomes a file name. As neither "/" nor "." is allowed, an id such as "../x" is refused
// and the file stays directly in the folder-sync directory.
bool valid_user_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// `running` is declared before m_options and so is built first. The clock is copied out of
// `options` before the move empties it.
FolderSyncState::FolderSyncState(FolderSyncOptions options)
    : running(std::make_shared<SharedSync>(options.clock)), m_options(std::move(options)) {}

FolderSyncState::~FolderSyncState() = default;

std::unique_ptr<platform::DirectoryWatcher> FolderSyncState::take_watcher() {
  std::lock_guard lock(m_watcher_mutex);
  return std::move(m_watcher);
}

// The previous watcher goes back to the caller, so it is destroyed after this lock is released and
// not under it. A null `w` just empties the slot.
std::unique_ptr<platform::DirectoryWatcher> FolderSyncState::put_watcher(std::unique_ptr<platform::DirectoryWatcher> w) {
  std::lock_guard lock(m_watcher_mutex);
  std::swap(m_watcher, w);
  return w;
}

// `start` runs with the lock held, so two callers at once cannot start two workers. It must not
// call back into this method, which would lock the same mutex again.
bool FolderSyncState::start_worker_once(const std::function<bool()>& start) {
  std::lock_guard lock(m_worker_mutex);
  // A thread the system refused is tried again by the next start.
  if (!m_worker_started) m_worker_started = start();
  return m_worker_started;
}

Result<fs::path> state_file_path(const app::AppHandle& app, std::string_view user_id) {
  if (!valid_user_id(user_id)) return fail(kInvalidUser);
  auto base = app.app_data_dir();
  if (!base) return std::move(base).take_error();
  fs::path dir = *base / "folder-sync";
  // Made on each call, so that a first save finds its directory; a failure here is returned
  // instead of a path.
  if (auto made = platform::create_directories(dir); !made) return std::move(made).take_error();
  return dir / (std::string(user_id) + ".json");
}

std::optional<Config> parse_config(std::string_view bytes) {
  // The reader would skip a byte-order mark; it is not white space.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // Two passes over the same bytes: json::parse would quietly keep one of two equal keys, so the
  // handler has to rule duplicates out first.
  DuplicateKeyCheck check;
  if (!json::sax_parse(bytes, &check, json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  json doc = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  // These two keys are required. "skipped" and "tracks" may be absent and then stay empty, but
  // when present they must be well formed.
  if (!doc.contains("folders") || !doc.contains("imported")) return std::nullopt;

  Config c;
  const json& folders = doc["folders"];
  if (!folders.is_array()) return std::nullopt;
  for (const auto& f : folders) {
    if (!f.is_string()) return std::nullopt;
    c.folders.push_back(f.get<std::string>());
  }
  auto text = [](const json& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  };
  if (!read_map(doc["imported"], c.imported, as_size)) return std::nullopt;
  if (doc.contains("skipped") && !read_map(doc["skipped"], c.skipped, as_size)) return std::nullopt;
  if (doc.contains("tracks") && !read_map(doc["tracks"], c.tracks, text)) return std::nullopt;
  return c;
}

Result<Config> load_config(const fs::path& file) {
  // Only a file that is not there means a fresh start. Anything else must
  // not turn into an empty Config that the next save writes over the
  // account's folders and import history.
  auto bytes = platform::read_file_if_exists(file);
  if (!bytes) {
    return fail("Folder sync couldn't start: its saved state " + file.string() + " couldn't be read: " + bytes.error());
  }
  // There are two layers: the outer result says whether reading worked, the inner one is empty
  // when no file exists.
  if (!*bytes) return Config{};
  auto config = parse_config(as_text(**bytes));
  if (!config) {
    return fail("Folder sync couldn't start: its saved state " + file.string() +
                " is damaged. Move that file aside to start again without it.");
  }
  return std::move(*config);
}

// All four keys are written even when empty, because parse_config refuses a document without
// "folders" or "imported".
std::string serialize_config(const Config& c) {
  json doc = json::object();
  doc["folders"] = json::array();
  for (const auto& f : c.folders) doc["folders"].push_back(f);
  doc["imported"] = json::object();
  for (const auto& [k, v] : c.imported) doc["imported"][k] = v;
  doc["skipped"] = json::object();
  for (const auto& [k, v] : c.skipped) doc["skipped"][k] = v;
  doc["tracks"] = json::object();
  for (const auto& [k, v] : c.tracks) doc["tracks"][k] = v;
  // Every text here is valid UTF-8 (from the page or checked); replacing is
  // only there so that a stray byte can never throw.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

Status save_config(const app::AppHandle& app, std::string_view user_id, const Config& config) {
  auto file = state_file_path(app, user_id);
  if (!file) return std::move(file).take_error();
  return platform::write_file_replacing(*file, serialize_config(config));
}

void remove_leftovers(const app::AppHandle& app) {
  auto base = app.app_data_dir();
  if (!base) return;
  auto dir = platform::Directory::open(*base / "folder-sync", /*follow_links=*/false);
  if (!dir) return;
  const std::string_view suffix = platform::kReplacingSuffix;
  dir->for_each([&](const platform::Directory::Entry& e) {
    const std::string_view name = e.name;
    // The length test must come first: for a name shorter than the suffix the subtraction would
    // wrap round and substr would throw.
    if (e.info.kind != platform::FileKind::Directory && name.size() >= suffix.size() &&
        name.substr(name.size() - suffix.size()) == suffix) {
      dir->remove_quietly(e.name);
    }
  });
}

// Looks the path up as exact text, not as a path key: "/m//a.mp3" is not found under "/m/a.mp3".
bool is_known(const Config& config, std::string_view path) {
  if (!is_valid_utf8(path)) return true;
  const std::string text(path);
  return config.imported.count(text) > 0 || config.skipped.count(text) > 0;
}

// in_flight is keyed by path_key, skipped by the text as given. A path that is not valid UTF-8
// leaves the queue without a record, since JSON could not hold it unchanged; is_known answers true
// for it anyway. This changes memory only, so saving is left to the caller.
void mark_skipped(RunningSync& sync, const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  for (const auto& [path, size] : files) {
    sync.in_flight.erase(path_key(path));
    if (is_valid_utf8(path)) sync.config.skipped[path] = size;
  }
}

// On success the held lock moves to the caller; on failure it is released on return. The mutex is
// not recursive, so a caller must drop the result before calling anything that locks `running`
// again.
Result<SharedSync::Locked> lock_for_account(SharedSync& running, std::string_view user_id) {
  auto locked = running.lock();
  if (!locked->user || *locked->user != user_id) return fail(kNotRunning);
  return locked;
}

}  // namespace sonvex::commands::folders
