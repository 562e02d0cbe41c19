// The one-time set-up at ready.
#pragma once

#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::app {

Status setup_app(shell::Shell& app);

}  // namespace workers::app
