#include <gtest/gtest.h>

#include "shell/core/ipc.hpp"

using namespace sonvex;
using namespace sonvex::shell;
using sonvex::app::json;

namespace {

const AppOrigin kApp{"svxapp", "localhost", std::nullopt};

IpcRequest post(std::string uri, std::string content_type, std::string body, app::Headers extra = {}) {
  IpcRequest r;
  r.method = "POST";
  r.uri = std::move(uri);
  r.headers.push_back({"origin", "svxapp://localhost"});
  if (!content_type.empty()) r.headers.push_back({"content-type", std::move(content_type)});
  for (auto& h : extra) r.headers.push_back(std::move(h));
  r.body.assign(body.begin(), body.end());
  return r;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(IpcAdmission, OnlyTheMainViewShowingTheApplicationOrigin) {
  struct Case {
    const char* what;
    bool from_main_view;
    const char* method;
    const char* page_url;
    const char* origin_header;  // nullptr: absent
    bool admitted;
  } cases[] = {
      {"the application page", true, "POST", "svxapp://localhost/home/", "svxapp://localhost", true},
      {"another web view", false, "POST", "svxapp://localhost/", "svxapp://localhost", false},
      {"not a POST (a navigation, an image)", true, "GET", "svxapp://localhost/", "svxapp://localhost", false},
      {"a foreign frame inside the page", true, "POST", "svxapp://localhost/", "https://evil.example", false},
      {"an opaque origin (data: or sandboxed frame)", true, "POST", "svxapp://localhost/", "null", false},
      {"no Origin header", true, "POST", "svxapp://localhost/", nullptr, false},
      {"the origin with a port", true, "POST", "svxapp://localhost/", "svxapp://localhost:1", false},
      {"the origin in other letters", true, "POST", "svxapp://localhost/", "svxapp://LOCALHOST", false},
      {"the view shows a data: document", true, "POST", "data:text/html,x", "svxapp://localhost", false},
      {"the view shows about:blank", true, "POST", "about:blank", "svxapp://localhost", false},
      {"the view shows a foreign page", true, "POST", "https://evil.example/", "svxapp://localhost", false},
  };
  for (const auto& c : cases) {
    IpcRequest r;
    r.method = c.method;
    r.uri = "svxipc://localhost/grants_wrap";
    if (c.origin_header) r.headers.push_back({"origin", c.origin_header});
    IpcCaller caller{c.from_main_view, c.page_url};
    EXPECT_EQ(admit_ipc_caller(r, caller, kApp), c.admitted) << c.what;
  }
}

TEST(IpcAdmission, DevelopmentServerOriginIsTheApplicationOrigin) {
  const AppOrigin dev{"http", "localhost", 3100};
  IpcRequest r;
  r.method = "POST";
  r.headers.push_back({"origin", "http://localhost:3100"});
  EXPECT_TRUE(admit_ipc_caller(r, {true, "http://localhost:3100/home/"}, dev));
  EXPECT_FALSE(admit_ipc_caller(r, {true, "svxapp://localhost/"}, dev));
  r.headers[0].value = "svxapp://localhost";
  EXPECT_FALSE(admit_ipc_caller(r, {true, "http://localhost:3100/home/"}, dev));
}

TEST(IpcDecoding, NamesPayloadsAndHeaders) {
  {
    auto c = decode_ipc_request(post("svxipc://localhost/keys_local_id", "application/json", R"({"userId":"u"})"));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->name, "keys_local_id");
    EXPECT_EQ(std::get<json>(c->payload), json::parse(R"({"userId":"u"})"));
  }
  {
    // Names come percent-encoded and are taken exactly, blanks included.
    auto c = decode_ipc_request(post("svxipc://localhost/plugin%3Aevent%7Clisten", "application/json", "{}"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "plugin:event|listen");
    auto spaced = decode_ipc_request(post("svxipc://localhost/%20keys_local_id%20", "application/json", "{}"));
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->name, " keys_local_id ");
  }
  {
    // Arrays and null reach the dispatcher as they are.
    auto c = decode_ipc_request(post("svxipc://localhost/x", "application/json; charset=UTF-8", "[1,2]"));
    ASSERT_TRUE(c);
    EXPECT_EQ(std::get<json>(c->payload), json::array({1, 2}));
    auto n = decode_ipc_request(post("svxipc://localhost/x", "Application/JSON", "null"));
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::get<json>(n->payload).is_null());
  }
  {
    // Raw bytes, every byte value, and the caller's headers.
    std::string raw;
    for (int i = 0; i < 256; ++i) raw += static_cast<char>(i);
    auto c = decode_ipc_request(post("svxipc://localhost/upload_append", "application/octet-stream", raw,
                                     {{"x-upload-token", "tok-1"}}));
    ASSERT_TRUE(c);
    ASSERT_TRUE(std::holds_alternative<Bytes>(c->payload));
    EXPECT_EQ(text_of(std::get<Bytes>(c->payload)), raw);
    EXPECT_EQ(app::header_text(c->headers, "X-Upload-Token"), "tok-1");
    auto empty = decode_ipc_request(post("svxipc://localhost/upload_append", "application/octet-stream", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(std::get<Bytes>(empty->payload).empty());
  }
}

TEST(IpcDecoding, MalformedRequestsAreAnsweredNotDispatched) {
  struct Case {
    const char* uri;
    const char* type;
    const char* body;
    const char* error;
  } cases[] = {
      {"svxipc://localhost/x", "application/json", "{\"a\":", "invalid IPC request: the payload is not JSON"},
      {"svxipc://localhost/x", "", "{}", "invalid IPC request: unsupported payload type"},
      {"svxipc://localhost/x", "text/plain", "{}", "invalid IPC request: unsupported payload type"},
      {"svxipc://localhost/bad%zzname", "application/json", "{}", "invalid IPC request: malformed command name"},
      {"svxipc://localhost/bad%4", "application/json", "{}", "invalid IPC request: malformed command name"},
      {"svxipc://elsewhere/x", "application/json", "{}", "invalid IPC request: unexpected address"},
  };
  for (const auto& c : cases) {
    auto r = decode_ipc_request(post(c.uri, c.type, c.body));
    ASSERT_FALSE(r) << c.uri;
    EXPECT_EQ(r.error(), c.error) << c.uri;
  }
}

TEST(IpcAnswers, JsonBytesAndFailures) {
  auto ok = encode_ipc_answer(app::Answer::ok_json(json{{"key_id", "k"}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(text_of(ok.body), R"({"key_id":"k"})");

  auto null = encode_ipc_answer(app::Answer::ok_json(json()));
  EXPECT_EQ(text_of(null.body), "null");

  auto raw = encode_ipc_answer(app::Answer::ok_bytes(Bytes{0, 1, 255}));
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(raw.body, (Bytes{0, 1, 255}));

  // A failure is the message as a JSON string, escaped as JSON requires.
  auto err = encode_ipc_answer(app::Answer::error("Say \"no\"\n\\ to it"));
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.content_type, "application/json");
  EXPECT_EQ(json::parse(text_of(err.body)), json("Say \"no\"\n\\ to it"));

  // A message with bytes that are not UTF-8 still makes an answer.
  auto odd = encode_ipc_answer(app::Answer::error(std::string("bad \xff byte")));
  EXPECT_EQ(json::parse(text_of(odd.body)), json("bad \xEF\xBF\xBD byte"));
}
