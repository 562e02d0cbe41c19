// Runs the program's start-up on the simulated desktop.
#pragma once

#include <gtest/gtest.h>

#include "lib/app.h"
#include "lib/setup.h"
#include "../shell/program_authority.h"
#include "shell/sim/deep_links.h"
#include "shell/sim/dialogs.h"
#include "shell/sim/folders.h"
#include "shell/sim/hotkeys.h"
#include "shell/sim/sim_shell.h"
#include "shell/sim/tray.h"

namespace workers::app::testing {

inline shell::ShellContext test_context(const std::string& identifier = "com.tavix.workers.test") {
  shell::ShellContext context;
  context.identifier = identifier;
  context.product_name = "Tavix";
  context.version = "5.9.156";
  context.app_scheme = "workers-app";
  context.ipc_scheme = "ipc";
  context.deep_link_schemes = {"workers"};
  context.dev_url = "http://localhost:5174/";
  context.authority = shell::testing::program_authority();
  return context;
}

inline RunOptions test_options(std::function<Status(shell::Shell&)> setup = {},
                               const std::string& identifier = "com.tavix.workers.test") {
  RunOptions options;
  options.context_builder = [identifier] { return test_context(identifier); };
  options.setup = std::move(setup);
  return options;
}

// The program started on a fresh simulated desktop, past its set-up at ready.
class AppTest : public ::testing::Test {
 protected:
  void start(std::function<Status(shell::Shell&)> setup = setup_app) {
    static int n = 0;
    auto id = std::string("com.tavix.workers.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
              std::to_string(++n);
    auto options = test_options(std::move(setup), id);
    options.extra_commands = extra_commands;
    ASSERT_FALSE(build_app(sim, std::move(options)).has_value());
    ::testing::internal::CaptureStderr();
    sim.begin(handle_run_event);
    // The backend's start answers from the loop once its work off the loop is done.
    sim.settle();
    setup_stderr = ::testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    if (!sim.loop_ended()) {
      sim.request_exit(0);
      sim.pump();
    }
  }
  // Runs a command from the page of `label` and waits for its answer.
  shell::sim::SimAnswer call(const std::string& command, shell::InvokeBody body = shell::Json::object(),
                             const std::string& label = "main") {
    return sim.invoke_and_wait(label, command, std::move(body));
  }

  shell::sim::SimShell sim;
  std::string setup_stderr;
  // Joined to the program's own commands at start().
  commands::Table extra_commands;
};

}  // namespace workers::app::testing
