// The commands of the browser sign-in and the session-refresh broker, with their inputs.
#pragma once

#include <functional>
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

// How a served sign-in callback reaches the interface: the application's deep-link
// delivery (this module does not know the application). It runs on the listener's thread,
// which holds the shell the listener was started from; the program's shell lives until
// the process ends.
using CallbackDelivery = std::function<void(shell::Shell&, const std::string& link)>;

commands::Table commands(CallbackDelivery deliver);

}  // namespace workers::auth_refresh
