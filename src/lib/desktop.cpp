#include "lib/desktop.h"

#include <memory>

#include "config/asset_table.h"
#include "config/context.h"

#ifdef WORKERS_HAVE_GTK
#include "shell/gtk/gtk_shell.h"
#else
#include "shell/sim/sim_shell.h"
#endif

namespace workers::app {

std::unique_ptr<shell::Shell> make_desktop_shell() {
#ifdef WORKERS_HAVE_GTK
  return shell::gtk::make_gtk_shell();
#else
  return std::make_unique<shell::sim::SimShell>();
#endif
}

shell::ShellContext default_context() {
  // Built on the context thread; the record stays alive inside the shell's handlers.
  std::shared_ptr<const config::AppContext> context =
      std::make_shared<config::AppContext>(config::generated_context(config::embedded_asset_table()));
  return config::shell_context(std::move(context));
}

}  // namespace workers::app
