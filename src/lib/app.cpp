#include "lib/app.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "auth_refresh/refresh_state.h"
#include "crash_report/crash_report.h"
#include "executor/executor.h"
#include "floating/state.h"
#include "lib/commands.h"
#include "lib/deep_links.h"
#include "lib/desktop.h"
#include "lib/setup.h"
#include "lib/shortcuts.h"
#include "os/lifecycle.h"
#include "os/memory.h"
#include "os/thread.h"
#include "shell/hotkeys.h"
#include "updater/namespace.h"

namespace workers::app {

using shell::Plugin;
using shell::Shell;

namespace {

void stop_backend(Shell& app) {
  if (auto* state = app.try_state<executor::ExecutorState>()) executor::stop_executor(*state);
}

// A fatal stop before the loop: reported, printed, and the process ends with 101.
int stop_fatally(const std::string& message) {
  crash_report::capture_fatal(message);
  std::fprintf(stderr, "%s\n", message.c_str());
  crash_report::flush();
  return kFatalExitCode;
}

}  // namespace

void handle_run_event(Shell& app, shell::RunEvent& event) {
  switch (event.kind()) {
    case shell::RunEventKind::Ready:
      break;
    case shell::RunEventKind::ExitRequested:
      // No code means the last window went away: keep running in the tray.
      if (!event.code()) event.prevent_exit();
      break;
    case shell::RunEventKind::Exit:
      stop_backend(app);
      break;
  }
}

std::optional<int> build_app(Shell& shell, RunOptions options) {
  // First, so that a fatal stop in any later step is reported. Kept for the whole process.
  auto crash_client = crash_report::init_crash_reporting();
  if (!crash_client.ok()) {
    std::fprintf(stderr, "%s\n", crash_client.error().c_str());
    return kFatalExitCode;
  }
  shell.set_fatal_observer([](const std::string& message) { crash_report::capture_fatal(message); });

  shell.add_plugin(Plugin::ShellOpen);
  shell.add_plugin(Plugin::Notifications);
  shell.add_plugin(Plugin::Updater);
  shell.add_plugin(Plugin::Process);
  shell.add_plugin(Plugin::DeepLink);
  shell.add_plugin(Plugin::SingleInstance);
  shell.set_second_instance_handler(on_second_instance);
  shell.add_plugin(Plugin::GlobalShortcut);
  shell::hotkeys(shell).set_handler(on_global_shortcut);

  shell.manage(std::make_shared<auth_refresh::RefreshState>());
  shell.manage(std::make_shared<executor::ExecutorState>());
  shell.manage(std::make_shared<floating::FloatingStore>());
  shell.manage(std::make_shared<PendingDeepLink>());

  // One table for the whole run; a name two modules declare would make one of them unreachable.
  auto table = command_table(options.extra_commands);
  if (!table.ok()) return stop_fatally("error while building the command table: " + table.error());
  std::set<std::string, std::less<>> header_readers;
  for (const auto& [name, command] : table->entries())
    if (command.reads_headers) header_readers.insert(name);
  shell.set_header_readers(std::move(header_readers));
  shell.set_command_handler(
      [table = std::make_shared<const commands::CommandTable>(std::move(*table))](Shell& app, shell::Invocation& inv) {
        return commands::dispatch_command(*table, app, inv);
      });
  // Set-up brings up GTK, WebKit and the desktop's modules: a crash report made after it
  // lists them all, including those loaded without going through dlopen.
  auto setup = options.setup ? std::move(options.setup) : [](Shell& app) { return setup_app(app); };
  shell.set_setup([setup = std::move(setup)](Shell& app) {
    Status done = setup(app);
    crash_report::refresh_crash_modules();
    return done;
  });

  // The context builder is one very large routine: it gets a thread with a big stack.
  auto builder = options.context_builder ? options.context_builder : default_context;
  std::optional<shell::ShellContext> context;
  Status started = os::run_on_thread_with_stack("generated-context", kContextThreadStack, [&] {
    try {
      context = builder();
    } catch (const std::exception& e) {
      // Captured where it happens; the fixed line below is all the user sees.
      crash_report::capture_fatal(e.what());
    }
  });
  if (!started.ok()) return stop_fatally("unable to create thread with 8MiB stack: " + started.error());
  if (!context) {
    std::fprintf(stderr, "the generated context failed during its creation\n");
    crash_report::flush();
    return kFatalExitCode;
  }

  auto built = shell.build(std::move(*context));
  if (!built.ok()) return stop_fatally("error while building the Tavix desktop app: " + built.error());
  if (*built == shell::BuildOutcome::HandedOver) return 0;
  updater::add_updater_namespace(shell, std::make_shared<updater::Updater>(updater::default_settings(shell)));
  return std::nullopt;
}

int run(Shell& shell, RunOptions options) {
  if (auto early = build_app(shell, std::move(options))) return *early;
  int code = shell.run(handle_run_event);
  if (shell.fatal_message()) {
    // A fatal stop skips the exit event; the backend may already run and must not outlive us.
    stop_backend(shell);
    crash_report::flush();
    return kFatalExitCode;
  }
  return code;
}

void app_main() {
  auto shell = make_desktop_shell();
  int code = run(*shell);
  // The shell is left alive: worker threads may still hold it while the process ends.
  shell.release();
  os::exit_process(code);
}

void process_entry(int argc, char** argv) {
  os::return_freed_memory_promptly();
  os::remember_arguments(argc, argv);
  try {
    app_main();
  } catch (const std::exception& e) {
    stop_fatally(e.what());
  }
  os::exit_process(kFatalExitCode);
}

}  // namespace workers::app
