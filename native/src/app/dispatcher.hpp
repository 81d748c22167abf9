#pragma once
// The program's one handler of the page's commands. It knows the command
// table, decodes nothing itself (each command takes its inputs through its
// Call) and answers every taken invocation exactly once.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"

namespace sonvex::app {

enum class Runs { AtOnce, Task };

using CommandHandler = std::function<CommandResult(Call&)>;

struct CommandSpec {
  std::string name;
  Runs runs;
  CommandHandler handler;
};

class CommandTable {
 public:
  void add(std::string name, Runs runs, CommandHandler handler);
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec, std::less<>> m_commands;
};

// The table of every command the page can call.
const CommandTable& command_table();

class Dispatcher {
 public:
  explicit Dispatcher(AppHandle app, const CommandTable& table = command_table())
      : m_app(std::move(app)), m_table(table) {}

  // Returns false, answering nothing, when the name is not a command; the
  // shell then answers "Command <name> not found". Otherwise the invocation
  // is answered at once, or by the task started for it.
  bool invoke(Invocation inv) const;

 private:
  AppHandle m_app;
  const CommandTable& m_table;
};

std::string command_not_found(std::string_view name);

// Runs a handler and settles the invocation with its outcome.
void run_and_answer(const AppHandle& app, const CommandHandler& handler, Invocation& inv);

}  // namespace sonvex::app
