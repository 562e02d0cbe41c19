#include "lib/commands.h"

namespace workers::app {

bool dispatch_command(shell::Shell&, shell::Invocation&) { return false; }

}  // namespace workers::app
