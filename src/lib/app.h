// The life of the process: start-up, the event loop's run events, shutdown.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "commands/command.h"
#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kFatalExitCode = 101;

struct RunOptions {
  // Builds the shell's context on the context thread; defaults to the compiled-in one.
  std::function<shell::ShellContext()> context_builder;
  // Replaces the set-up routine (tests use it to script a run).
  std::function<Status(shell::Shell&)> setup;
  // Joined after the modules' own commands (tests add theirs).
  commands::Table extra_commands;
};

// main(): remembers the arguments, runs the program on the real desktop and ends
// the process with the loop's exit code.
[[noreturn]] void process_entry(int argc, char** argv);
void app_main();
// Builds and runs the program on `shell`; answers the exit code the process ends with.
int run(shell::Shell& shell, RunOptions options = {});
// The steps of run() before the event loop: plugins, states, hooks, context, build.
// Answers whether the loop should run, or the exit code to end with instead.
std::optional<int> build_app(shell::Shell& shell, RunOptions options = {});
void handle_run_event(shell::Shell& app, shell::RunEvent& event);

}  // namespace workers::app
