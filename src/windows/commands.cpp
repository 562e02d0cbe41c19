/*
 * Gives the windows module's one command, hide_palette, which runs synchronously and hides the
 * palette if it exists.
 */
#include "windows/commands.h"

#include "windows/windows.h"

namespace workers::windows {

using commands::NoArgs;
using commands::Runs;

commands::Table commands() {
  return {
      commands::command<NoArgs>("hide_palette", Runs::Sync, [](shell::Shell& app, NoArgs) { hide_palette(app); }),
  };
}

}  // namespace workers::windows
