// The commands of the browser sign-in and the session-refresh broker, with their inputs.
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"

namespace workers::auth_refresh {

struct RefreshAuthSession {
  std::string window;  // the calling window's label
  std::string url;
  std::string body;
  std::optional<std::string> apikey;
  std::optional<std::string> authorization;
  std::optional<std::string> user_id;
  static RefreshAuthSession read(const commands::Args& args);
};

commands::Table commands();

}  // namespace workers::auth_refresh
