// sonvex-invoke: drives the real dispatcher and managed states without a
// window. One JSON request per line on standard input:
//   {"cmd": "keys_local_id", "args": {"userId": "…"}}
//   {"cmd": "upload_append", "bytes_b64": "…", "headers": {"x-upload-token": "…"}}
// ("headers" may also be a list of [name, value] pairs, and a value
// {"bytes_b64": "…"} for bytes that are not UTF-8.)
// ("id" is optional and echoed). One JSON line per answer on standard output,
// in the order the answers settle:
//   {"ok": value} | {"bytes_b64": "…"} | {"err": "message"}
// and every event emitted meanwhile as {"event": name, "payload": value}.
// At the end of input it waits for every pending answer, then exits.
//
// The playback endpoint is started at start-up, as the desktop program's
// setup step does, so playback_open's URLs can be fetched while it runs.
//
// Options: --memory-keystore   keep keys in memory instead of the Secret Service
//          --reader-probe      add the test-only command reader_probe (reader_probe.cpp)
//          --http-low-speed-time=SECONDS
//                              end a request that has moved too little for this
//                              long (instead of the default half minute), so that
//                              a test sees a stalled transfer end

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "common/encoding.hpp"
#include "platform/credentials.hpp"
#include "platform/http_client.hpp"
#include "playback/server.hpp"
#include "reader_probe.hpp"

using sonvex::app::json;

namespace {

std::mutex g_out_mutex;

void write_line(const json& line) {
  std::lock_guard lock(g_out_mutex);
  std::string s = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class Pending {
 public:
  void add() {
    std::lock_guard lock(m_mutex);
    ++m_count;
  }
  void done() {
    std::lock_guard lock(m_mutex);
    if (--m_count == 0) m_cv.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_count == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_count = 0;
};

json with_id(const json& id, json line) {
  if (id.is_null()) return line;
  json out = {{"id", id}};
  for (auto& [k, v] : line.items()) out[k] = v;
  return out;
}

// A header value is text, or {"bytes_b64": "..."} for bytes that are not
// UTF-8. Headers come as an object, or as a list of [name, value] pairs
// where a name may repeat.
std::optional<std::string> header_value(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.size() == 1 && v.contains("bytes_b64") && v["bytes_b64"].is_string()) {
    auto b = sonvex::base64_decode_strict(v["bytes_b64"].get<std::string>());
    if (b) return std::string(b->begin(), b->end());
  }
  return std::nullopt;
}

std::optional<sonvex::app::Headers> read_headers(const json& h) {
  sonvex::app::Headers out;
  if (h.is_object()) {
    for (auto& [k, v] : h.items()) {
      auto value = header_value(v);
      if (!value) return std::nullopt;
      out.push_back({k, std::move(*value)});
    }
    return out;
  }
  if (!h.is_array()) return std::nullopt;
  for (const auto& pair : h) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) return std::nullopt;
    auto value = header_value(pair[1]);
    if (!value) return std::nullopt;
    out.push_back({pair[0].get<std::string>(), std::move(*value)});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kLowSpeedTime = "--http-low-speed-time=";
  bool memory_keystore = false;
  bool reader_probe = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory-keystore") == 0) {
      memory_keystore = true;
    } else if (std::strcmp(argv[i], "--reader-probe") == 0) {
      reader_probe = true;
    } else if (std::strncmp(argv[i], kLowSpeedTime, std::strlen(kLowSpeedTime)) == 0 &&
               std::atoi(argv[i] + std::strlen(kLowSpeedTime)) > 0) {
      auto limits = sonvex::platform::default_transfer_limits();
      limits.low_speed_time = std::chrono::seconds(std::atoi(argv[i] + std::strlen(kLowSpeedTime)));
      sonvex::platform::set_default_transfer_limits(limits);
    } else {
      std::fprintf(stderr,
                   "usage: sonvex-invoke [--memory-keystore] [--reader-probe] [--http-low-speed-time=SECONDS] "
                   "< requests\n");
      return 2;
    }
  }
  if (memory_keystore) sonvex::platform::set_credential_store(sonvex::platform::make_memory_credential_store());

  auto ctx = std::make_shared<sonvex::app::AppContext>();
  ctx->events = [](std::string_view name, const json& payload) {
    write_line(json{{"event", std::string(name)}, {"payload", payload}});
  };
  sonvex::app::AppHandle app(ctx);
  sonvex::app::register_managed_states(app);
  sonvex::app::prepare_app_directories(app);
  // The desktop program starts the playback endpoint in its setup step; the
  // runner starts it here so that playback URLs can be fetched.
  auto playback = sonvex::playback::start_playback_server();
  if (!playback) {
    std::fprintf(stderr, "sonvex-invoke: playback server: %s\n", playback.error().c_str());
    return 1;
  }
  app.states().manage(playback.value());
  sonvex::app::CommandTable table = sonvex::app::command_table();
  if (reader_probe) sonvex::tools::add_reader_probe(table);
  sonvex::app::Dispatcher dispatcher(app, table);
  Pending pending;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json req = json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
      write_line(json{{"err", "sonvex-invoke: bad request line"}});
      continue;
    }
    json id = req.value("id", json());
    sonvex::app::Invocation inv;
    inv.name = req["cmd"].get<std::string>();
    if (req.contains("bytes_b64")) {
      auto bytes = req["bytes_b64"].is_string() ? sonvex::base64_decode_strict(req["bytes_b64"].get<std::string>())
                                                : std::nullopt;
      if (!bytes) {
        write_line(with_id(id, json{{"err", "sonvex-invoke: bytes_b64 is not base64"}}));
        continue;
      }
      inv.payload = sonvex::Bytes(bytes->begin(), bytes->end());
    } else {
      inv.payload = req.contains("args") ? req["args"] : json::object();
    }
    if (req.contains("headers")) {
      auto headers = read_headers(req["headers"]);
      if (!headers) {
        write_line(with_id(id, json{{"err", "sonvex-invoke: headers must be name/value pairs of text or bytes_b64"}}));
        continue;
      }
      inv.headers = std::move(*headers);
    }
    pending.add();
    inv.responder = std::make_shared<sonvex::app::Responder>([id, &pending](sonvex::app::Answer a) {
      using K = sonvex::app::Answer::Kind;
      if (a.kind == K::Json) {
        write_line(with_id(id, json{{"ok", json::parse(a.json_text)}}));
      } else if (a.kind == K::Bytes) {
        write_line(with_id(id, json{{"bytes_b64", sonvex::base64_encode(a.bytes)}}));
      } else {
        write_line(with_id(id, json{{"err", a.json_text}}));
      }
      pending.done();
    });
    std::string name = inv.name;
    auto responder = inv.responder;
    if (!dispatcher.invoke(std::move(inv))) responder->settle(sonvex::app::Answer::error(sonvex::app::command_not_found(name)));
  }
  pending.wait_all();
  ctx->runtime.shutdown();
  return 0;
}
