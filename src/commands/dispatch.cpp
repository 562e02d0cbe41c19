#include "commands/dispatch.h"

namespace workers::commands {

using shell::Invocation;
using shell::Shell;

Result<CommandTable> CommandTable::join(const std::vector<Table>& tables) {
  CommandTable joined;
  for (const Table& table : tables) {
    for (const Command& command : table) {
      if (!joined.commands_.try_emplace(command.name, command).second)
        return fail("the command `" + command.name + "` is declared twice");
    }
  }
  return joined;
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

namespace {

// Runs a body and answers the call exactly once, whatever the body does.
void answer(Shell& app, const Body& body, Invocation& inv) {
  try {
    inv.reply.resolve(body(app, inv));
  } catch (const ArgumentError& e) {
    inv.reply.reject(std::string(e.what()));
  } catch (const CommandError& e) {
    inv.reply.reject(std::string(e.what()));
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, Shell& app, Invocation& inv) {
  const Command* command = table.find(inv.command);
  if (!command) return false;
  if (command->runs == Runs::Sync) {
    answer(app, command->body, inv);
  } else {
    // The task keeps its own copy of the body: it may outlive whoever holds the table.
    app.spawn([&app, body = command->body, inv = std::move(inv)]() mutable { answer(app, body, inv); });
  }
  return true;
}

}  // namespace workers::commands
