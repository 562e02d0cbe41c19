// The application's own commands, and the program's one command table joined from
// every module's commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "runtime/result.h"

namespace workers::app {

struct ShowMainWindow {
  std::optional<std::string> worker_id;
  std::optional<std::string> channel_id;
  std::optional<std::string> place;
  static ShowMainWindow read(const commands::Args& args);
};

struct SetBadgeCount {
  std::optional<int64_t> count;
  static SetBadgeCount read(const commands::Args& args);
};

struct SetWakeWordMenu {
  std::string state;
  static SetWakeWordMenu read(const commands::Args& args);
};

struct SetKeepAwakeMenu {
  std::optional<bool> held;
  static SetKeepAwakeMenu read(const commands::Args& args);
};

commands::Table commands();

// Every module's commands, joined once; `extra` is joined last. Fails naming a command
// that two entries declare.
Result<commands::CommandTable> command_table(const commands::Table& extra = {});

}  // namespace workers::app
