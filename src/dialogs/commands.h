// The commands that show the native file and folder pickers, with their inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"

namespace workers::dialogs {

struct PickFiles {
  std::string window;  // the calling window's label: the picker's owner
  std::optional<std::vector<std::string>> extensions;
  static PickFiles read(const commands::Args& args);
};

struct PickFolder {
  std::string window;  // the calling window's label: the picker's owner
  static PickFolder read(const commands::Args& args);
};

commands::Table commands();

}  // namespace workers::dialogs
