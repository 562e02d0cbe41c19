// The application's command table: every command the web interface calls by name.
#pragma once

#include "shell/shell.h"

namespace workers::app {

// Answers whether the name is one of the application's commands.
bool dispatch_command(shell::Shell& app, shell::Invocation& invocation);

}  // namespace workers::app
