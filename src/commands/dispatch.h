// The program's one command table, joined from every module's table, and its dispatch.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::commands {

class CommandTable {
 public:
  // Joins the modules' tables; fails naming a command that two entries declare.
  static Result<CommandTable> join(const std::vector<Table>& tables);

  // The command of exactly this name (bytes compared as they are), or null.
  const Command* find(std::string_view name) const;
  const std::map<std::string, Command, std::less<>>& entries() const { return commands_; }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Answers whether the name is in the table. When it is, the call was answered, or was
// handed to a task that will answer it; when not, its reply is untouched.
bool dispatch_command(const CommandTable& table, shell::Shell& app, shell::Invocation& invocation);

}  // namespace workers::commands
