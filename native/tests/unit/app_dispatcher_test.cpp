/*
 * Checks how a named command call becomes exactly one answer. A table of small commands, each
 * reading its input in a different way, runs behind a dispatcher, and the harness waits for the
 * answer and renders it as a short string. The tests compare whole error texts, so a change of
 * wording fails as well as a change of behaviour. Further cases cover commands that throw, answers
 * delivered through a task, single settlement of a responder and the reading of header values.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <new>
#include <stdexcept>

#include "app/dispatcher.hpp"

using namespace sonvex;
using namespace sonvex::app;

namespace {

// The harness registers this state before a call is made, so a command can read the 7 back.
struct SomeState {
  int value = 7;
};
// No test registers this type, so asking for it produces the error about unmanaged state.
struct UnregisteredState {};

// token and size must be present in the keyed form, while note may be missing or null.
struct Rec {
  std::string token;
  std::optional<std::string> note;
  std::uint32_t size = 0;
};

}  // namespace

template <>
struct sonvex::app::JsonDecode<Rec> {
  static Result<Rec> decode(const json& v) {
    Rec r;
    // The order of this list matters: in the array form the first element fills token, the second
    // note and the third size. The quoted name appears in errors about the record's shape.
    auto st = decode_record(v, "struct Rec", {field("token", r.token), field("note", r.note), field("size", r.size)});
    if (!st) return std::move(st).take_error();
    return r;
  }
};

namespace {

// Each command exercises one way of reading a call. SONVEX_TRY binds the value on success and
// otherwise returns the error from the command at once, so the order of the reads decides which
// error is reported.
CommandTable fake_table() {
  CommandTable t;
  t.add("echo_text", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(s, c.text("userId"));
    return Reply(json(s));
  });
  t.add("flags", Runs::AtOnce, [](Call& c) -> CommandResult {
    // userId is read before reset, so with both of them wrong only userId is named in the error.
    SONVEX_TRY(a, c.text("userId"));
    SONVEX_TRY(b, c.flag("reset"));
    return Reply(json::array({a, b}));
  });
  t.add("opt", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(o, c.optional_text("current"));
    // A missing key and an explicit null both leave the optional empty, and the reply is then a
    // JSON null.
    return Reply(o ? json(*o) : json());
  });
  t.add("size", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(n, c.u64("size"));
    return Reply(json(n));
  });
  t.add("paths", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(p, c.texts("paths"));
    return Reply(json(p));
  });
  t.add("no_args", Runs::AtOnce, [](Call&) -> CommandResult { return Reply::null(); });
  t.add("raw", Runs::AtOnce, [](Call& c) -> CommandResult {
    // get_if gives null when the payload holds JSON, so a JSON call falls through to the command's
    // own error text, without the "invalid args" prefix.
    if (auto* b = std::get_if<Bytes>(&c.payload())) return Reply::bytes(*b);
    return fail("Expected raw bytes");
  });
  t.add("with_state", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(s, c.state<SomeState>());
    SONVEX_TRY(u, c.text("userId"));
    return Reply(json(s->value));
  });
  t.add("missing_state", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(s, c.state<UnregisteredState>());
    return Reply::null();
  });
  t.add("throws", Runs::AtOnce, [](Call&) -> CommandResult { throw std::bad_alloc(); });
  t.add("throws_later", Runs::Task, [](Call&) -> CommandResult { throw std::runtime_error("boom"); });
  // The byte 0xff is not valid UTF-8, and the JSON library throws when asked to write it as text.
  // The failure therefore comes from serializing the reply, not from a throw statement in the
  // command.
  t.add("bad_text", Runs::AtOnce, [](Call&) -> CommandResult { return Reply(json(std::string("\xff"))); });
  t.add("record", Runs::Task, [](Call& c) -> CommandResult {
    SONVEX_TRY(r, c.arg<Rec>("args"));
    // The expected texts list token, note and size in this order, which relies on a json type that
    // keeps insertion order instead of sorting its keys.
    json out = {{"token", r.token}, {"note", r.note ? json(*r.note) : json()}, {"size", r.size}};
    return Reply(out);
  });
  return t;
}

// Members are initialized in the order they are declared, and later ones use earlier ones: app
// needs ctx, and dispatcher needs app and table. Reordering them would hand over objects not yet
// constructed.
struct Harness {
  std::shared_ptr<AppContext> ctx = std::make_shared<AppContext>();
  AppHandle app{ctx};
  CommandTable table = fake_table();
  Dispatcher dispatcher{app, table};

  Harness() { ctx->states.manage(std::make_shared<SomeState>()); }

  // Invokes and waits for the answer; "not found" when the dispatcher declines.
  Answer call(std::string name, Payload payload) {
    // A std::promise cannot be copied, so the callback holds it through a shared pointer. That
    // also keeps it alive if the answer arrives from another thread.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto fut = promise->get_future();
    // The name is copied and not moved, because the line for a declined call still needs it.
    Invocation inv{name, std::move(payload), {}, std::make_shared<Responder>([promise](Answer a) { promise->set_value(std::move(a)); })};
    // A declined call leaves the promise unfulfilled, and since it is still held here, waiting on
    // the future would block forever. The error is built directly instead.
    if (!dispatcher.invoke(std::move(inv))) return Answer::error(command_not_found(name));
    // Blocks until the responder is settled, so tests treat AtOnce and Task commands alike.
    return fut.get();
  }
  std::string text(std::string name, json payload) { return render(call(std::move(name), std::move(payload))); }
  // The prefix tells the kinds apart: "ok" with the JSON text, "bytes" with only the length, "err"
  // with the message.
  static std::string render(const Answer& a) {
    switch (a.kind) {
      case Answer::Kind::Json: return "ok " + a.json_text;
      case Answer::Kind::Bytes: return "bytes " + std::to_string(a.bytes.size());
      case Answer::Kind::Error: return "err " + a.json_text;
    }
    return "";
  }
};

}  // namespace

TEST(Dispatcher, NamesMatchExactly) {
  Harness h;
  EXPECT_EQ(h.text("echo_text", {{"userId", "u"}}), "ok \"u\"");
  // No trimming, case folding or prefix matching takes place, and the message repeats the name as
  // it was sent, spaces included.
  for (const char* name : {"ECHO_TEXT", "Echo_text", " echo_text", "echo_text ", "echo"}) {
    EXPECT_EQ(h.text(name, {{"userId", "u"}}), std::string("err Command ") + name + " not found");
  }
}

TEST(Dispatcher, ArgumentDecodingTexts) {
  Harness h;
  const auto bytes_payload = Bytes{1, 2, 3};
  struct Row {
    std::string name;
    Payload payload;
    std::string expected;
  };
  // A null or array payload counts as one without keys, while raw bytes get a message of their
  // own. For an unsigned number, -1 is an invalid value but 2.0 is an invalid type, although it
  // has no fraction. 18446744073709551615 is the largest u64, and returning unchanged shows that
  // it did not pass through a double, which would round it.
  const Row rows[] = {
      {"echo_text", json::object(), "err invalid args `userId` for command `echo_text`: command echo_text missing required key userId"},
      {"echo_text", json(), "err invalid args `userId` for command `echo_text`: command echo_text missing required key userId"},
      {"echo_text", json::array({"u"}), "err invalid args `userId` for command `echo_text`: command echo_text missing required key userId"},
      {"echo_text", bytes_payload, "err invalid args `userId` for command `echo_text`: command echo_text expected a value for key userId but the IPC call used a bytes payload"},
      {"echo_text", json{{"userId", 5}}, "err invalid args `userId` for command `echo_text`: invalid type: integer `5`, expected a string"},
      {"echo_text", json{{"userId", -5}}, "err invalid args `userId` for command `echo_text`: invalid type: integer `-5`, expected a string"},
      {"echo_text", json{{"userId", 1.5}}, "err invalid args `userId` for command `echo_text`: invalid type: floating point `1.5`, expected a string"},
      {"echo_text", json{{"userId", nullptr}}, "err invalid args `userId` for command `echo_text`: invalid type: null, expected a string"},
      {"echo_text", json{{"userId", true}}, "err invalid args `userId` for command `echo_text`: invalid type: boolean `true`, expected a string"},
      {"echo_text", json{{"userId", json::array()}}, "err invalid args `userId` for command `echo_text`: invalid type: sequence, expected a string"},
      {"echo_text", json{{"userId", json::object()}}, "err invalid args `userId` for command `echo_text`: invalid type: map, expected a string"},
      {"echo_text", json{{"UserId", "u"}}, "err invalid args `userId` for command `echo_text`: command echo_text missing required key userId"},
      {"echo_text", json{{"userId", "u"}, {"extra", 1}, {"state", "x"}}, "ok \"u\""},
      // The first failing argument ends the call.
      {"flags", json{{"reset", "yes"}}, "err invalid args `userId` for command `flags`: command flags missing required key userId"},
      {"flags", json{{"userId", "u"}, {"reset", "yes"}}, "err invalid args `reset` for command `flags`: invalid type: string \"yes\", expected a boolean"},
      {"flags", json{{"userId", "u"}, {"reset", 1}}, "err invalid args `reset` for command `flags`: invalid type: integer `1`, expected a boolean"},
      {"flags", json{{"userId", "u"}, {"reset", false}}, "ok [\"u\",false]"},
      {"opt", json::object(), "ok null"},
      {"opt", json{{"current", nullptr}}, "ok null"},
      {"opt", json{{"current", "p"}}, "ok \"p\""},
      {"opt", json{{"current", 3}}, "err invalid args `current` for command `opt`: invalid type: integer `3`, expected a string"},
      {"opt", json(), "ok null"},
      {"size", json{{"size", 18446744073709551615ull}}, "ok 18446744073709551615"},
      {"size", json{{"size", 0}}, "ok 0"},
      {"size", json{{"size", -1}}, "err invalid args `size` for command `size`: invalid value: integer `-1`, expected u64"},
      {"size", json{{"size", 1.5}}, "err invalid args `size` for command `size`: invalid type: floating point `1.5`, expected u64"},
      {"size", json{{"size", 2.0}}, "err invalid args `size` for command `size`: invalid type: floating point `2.0`, expected u64"},
      {"size", json{{"size", "1"}}, "err invalid args `size` for command `size`: invalid type: string \"1\", expected u64"},
      {"paths", json{{"paths", {"a", "b"}}}, "ok [\"a\",\"b\"]"},
      {"paths", json{{"paths", {"a", 1}}}, "err invalid args `paths` for command `paths`: invalid type: integer `1`, expected a string"},
      {"paths", json{{"paths", "a"}}, "err invalid args `paths` for command `paths`: invalid type: string \"a\", expected a sequence"},
      // Commands without page arguments accept any payload.
      {"no_args", json(), "ok null"},
      {"no_args", json::array({1}), "ok null"},
      {"no_args", bytes_payload, "ok null"},
      {"raw", bytes_payload, "bytes 3"},
      {"raw", json::object(), "err Expected raw bytes"},
      {"with_state", json{{"userId", "u"}}, "ok 7"},
      {"missing_state", json::object(), "err state not managed for field `state` on command `missing_state`. You must call `.manage()` before using this command"},
  };
  for (const auto& r : rows) EXPECT_EQ(h.render(h.call(r.name, r.payload)), r.expected) << r.name << " " << (std::holds_alternative<json>(r.payload) ? std::get<json>(r.payload).dump() : "<bytes>");
}

TEST(Dispatcher, RecordsByKeyOrInArrayForm) {
  Harness h;
  // Keys may come in any order and unknown ones are ignored, but the array form needs exactly
  // three elements, with null standing for an absent note. A token of the wrong type is reported
  // before the missing size. 4294967296 is 2^32, one more than a u32 can hold.
  const std::pair<json, std::string> rows[] = {
      {json{{"args", {{"token", "t"}, {"size", 3}}}}, "ok {\"token\":\"t\",\"note\":null,\"size\":3}"},
      {json{{"args", {{"size", 3}, {"note", "n"}, {"token", "t"}, {"other", 1}}}}, "ok {\"token\":\"t\",\"note\":\"n\",\"size\":3}"},
      {json{{"args", {{"token", "t"}, {"note", nullptr}, {"size", 3}}}}, "ok {\"token\":\"t\",\"note\":null,\"size\":3}"},
      {json{{"args", json::array({"t", "n", 3})}}, "ok {\"token\":\"t\",\"note\":\"n\",\"size\":3}"},
      {json{{"args", json::array({"t", nullptr, 3})}}, "ok {\"token\":\"t\",\"note\":null,\"size\":3}"},
      {json{{"args", json::array({"t", "n"})}}, "err invalid args `args` for command `record`: invalid length 2, expected struct Rec with 3 elements"},
      {json{{"args", json::array({"t", "n", 3, 4})}}, "err invalid args `args` for command `record`: invalid length 4, expected fewer elements in array"},
      {json{{"args", {{"size", 3}}}}, "err invalid args `args` for command `record`: missing field `token`"},
      {json{{"args", {{"token", 1}}}}, "err invalid args `args` for command `record`: invalid type: integer `1`, expected a string"},
      {json{{"args", {{"token", "t"}, {"size", 4294967296ull}}}}, "err invalid args `args` for command `record`: invalid value: integer `4294967296`, expected u32"},
      {json{{"args", "x"}}, "err invalid args `args` for command `record`: invalid type: string \"x\", expected struct Rec"},
      {json::object(), "err invalid args `args` for command `record`: command record missing required key args"},
  };
  for (const auto& [payload, expected] : rows) EXPECT_EQ(h.text("record", payload), expected) << payload.dump();
}

TEST(Dispatcher, TaskFailuresAreAnsweredAfterTheDispatcherReturned) {
  Harness h;
  // The callback writes to these locals by reference, possibly from another thread, so the test
  // must not return before the answer has come.
  std::mutex m;
  std::condition_variable cv;
  std::optional<Answer> got;
  Invocation inv{"record", json::object(), {}, std::make_shared<Responder>([&](Answer a) {
                   std::lock_guard lock(m);
                   got = std::move(a);
                   // Notifying while the lock is held keeps the waiting test from resuming and
                   // destroying cv before this call is done.
                   cv.notify_all();
                 })};
  // True means only that the name was found. The missing argument is reported through the
  // responder, not through this return value.
  EXPECT_TRUE(h.dispatcher.invoke(std::move(inv)));
  std::unique_lock lock(m);
  // The predicate also covers an answer that arrived before the wait began, when the notification
  // has already passed.
  cv.wait(lock, [&] { return got.has_value(); });
  EXPECT_EQ(Harness::render(*got), "err invalid args `args` for command `record`: command record missing required key args");
}

TEST(Dispatcher, ACommandThatThrowsFailsItsCallAlone) {
  Harness h;
  EXPECT_EQ(h.text("throws", json::object()), "err task panicked with message \"std::bad_alloc\"");
  EXPECT_EQ(h.text("throws_later", json::object()), "err task panicked with message \"boom\"");
  // rfind from position 0 tests for a prefix. The rest of the message is the JSON library's own
  // wording and is left open.
  EXPECT_EQ(h.text("bad_text", json::object()).rfind("err task panicked with message", 0), 0u);
  // The same harness still answers a normal call after three failures, so a throwing command
  // leaves the dispatcher usable.
  EXPECT_EQ(h.text("echo_text", {{"userId", "u"}}), "ok \"u\"");
}

TEST(Responder, SettlesOnce) {
  int calls = 0;
  Responder r([&](Answer) { ++calls; });
  // The first settle runs the callback and returns true. A later one returns false and drops its
  // answer, so code that may race to answer can tell whether it came first.
  EXPECT_TRUE(r.settle(Answer::ok_json(json())));
  EXPECT_FALSE(r.settle(Answer::error("again")));
  EXPECT_EQ(calls, 1);
}

TEST(Headers, TextOnlyForVisibleAscii) {
  // The explicit length keeps the control byte 0x01 in the value. The last value holds the two
  // UTF-8 bytes of an accented letter, both above the ASCII range.
  Headers h = {{"x-upload-token", "abc\tdef"}, {"x-bin", std::string("a\x01", 2)}, {"x-hi", "caf\xC3\xA9"}};
  // The lookup ignores the case of the header name, and a tab inside the value is accepted.
  EXPECT_EQ(header_text(h, "X-Upload-Token"), "abc\tdef");
  // An unreadable value gives the same empty result as an absent header, so a caller cannot tell
  // the two apart.
  EXPECT_FALSE(header_text(h, "x-bin"));
  EXPECT_FALSE(header_text(h, "x-hi"));
  EXPECT_FALSE(header_text(h, "x-none"));
}
