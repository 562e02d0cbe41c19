#include "lib/desktop.h"

#include <string_view>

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

namespace {
// Served until the embedded interface is built into the program.
constexpr std::string_view kFixturePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tavix</title></head>"
    "<body><p>Tavix</p></body></html>";
}  // namespace

shell::ShellContext default_context() {
  shell::ShellContext context;
  context.identifier = "com.tavix.workers";
  context.product_name = "Tavix";
  context.version = "5.9.156";
  context.app_scheme = "workers-app";
  context.ipc_scheme = "ipc";
  context.deep_link_schemes = {"workers"};
  context.dev_url = "http://localhost:5174/";
  context.serve = [](const shell::AppRequest&) {
    shell::AppResponse response;
    response.content_type = "text/html";
    response.body.assign(kFixturePage.begin(), kFixturePage.end());
    return response;
  };
  return context;
}

}  // namespace workers::app
