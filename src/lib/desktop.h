// The desktop the program runs on and the context its shell is built from.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace workers::app {

std::unique_ptr<shell::Shell> make_desktop_shell();
shell::ShellContext default_context();

}  // namespace workers::app
