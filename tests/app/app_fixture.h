// Runs the program's start-up on the simulated desktop.
#pragma once

#include "lib/app.h"
#include "shell/sim/sim_shell.h"

namespace workers::app::testing {

inline shell::ShellContext test_context(const std::string& identifier = "com.tavix.workers.test") {
  shell::ShellContext context;
  context.identifier = identifier;
  context.product_name = "Tavix";
  context.version = "5.9.156";
  context.app_scheme = "workers-app";
  context.ipc_scheme = "ipc";
  context.deep_link_schemes = {"workers"};
  return context;
}

inline RunOptions test_options(std::function<Status(shell::Shell&)> setup = {},
                               const std::string& identifier = "com.tavix.workers.test") {
  RunOptions options;
  options.context_builder = [identifier] { return test_context(identifier); };
  options.setup = std::move(setup);
  return options;
}

}  // namespace workers::app::testing
