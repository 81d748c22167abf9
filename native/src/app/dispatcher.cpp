/*
 * Routes a call from the page to its handler and settles it with the outcome. Dispatcher::invoke()
 * looks the name up, then has run_and_answer() work either on the caller's thread or in a runtime
 * task. run_and_answer() goes through answer_of(), which builds the Call and turns the handler's
 * reply or failure into an Answer. The shared table is filled on the first use of command_table()
 * and is const afterwards.
 */
#include "app/dispatcher.hpp"

#include "app/command_modules.hpp"

namespace sonvex::app {

void CommandTable::add(std::string name, Runs runs, CommandHandler handler) {
  // Copied first, because `name` itself is moved into the spec in the same call that takes the
  // key.
  std::string key = name;
  m_commands.insert_or_assign(std::move(key), CommandSpec{std::move(name), runs, std::move(handler)});
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = m_commands.find(name);
  return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : m_commands) out.push_back(name);
  return out;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_all_commands(t);
    return t;
  }();
  return table;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

std::string failed_text(const char* what) { return std::string("task panicked with message \"") + what + "\""; }

Answer answer_of(const AppHandle& app, const CommandHandler& handler, Invocation& inv) {
  Call call(app, inv);
  CommandResult result = handler(call);
  if (!result) return Answer::error(result.error());
  auto& reply = result.value();
  // Bytes are moved out uncopied; JSON is written to text here, inside the caller's try block,
  // since dump() can throw.
  if (auto* b = std::get_if<Bytes>(&reply.value)) return Answer::ok_bytes(std::move(*b));
  return Answer::ok_json(std::get<json>(reply.value));
}

}  // namespace

void run_and_answer(const AppHandle& app, const CommandHandler& handler, Invocation& inv) {
  // A command that throws (memory running out, a JSON value that cannot be
  // written) fails that call alone; the program and its other calls go on.
  Answer answer = Answer::error("task panicked");
  try {
    answer = answer_of(app, handler, inv);
  } catch (const std::exception& e) {
    answer = Answer::error(failed_text(e.what()));
  } catch (...) {
  }
  // Reached on every path; after an exception not derived from std::exception the initial answer
  // still stands.
  inv.responder->settle(std::move(answer));
}

bool Dispatcher::invoke(Invocation inv) const {
  const CommandSpec* spec = m_table.find(inv.name);
  // `inv` is dropped here with its responder unsettled.
  if (spec == nullptr) return false;
  if (spec->runs == Runs::AtOnce) {
    run_and_answer(m_app, spec->handler, inv);
    return true;
  }
  // The task owns the invocation until it answers.
  m_app.runtime().spawn([app = m_app, handler = spec->handler, inv = std::move(inv)]() mutable {
    run_and_answer(app, handler, inv);
  });
  return true;
}

}  // namespace sonvex::app
