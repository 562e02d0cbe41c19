// The app-handle form lives apart from the core so that code linking only the core


// (the tests) does not need the window shell.
#include "executor/executor.h"
#include "shell/folders.h"
#include "shell/shell.h"

namespace workers::executor {

Result<uint16_t> start_executor(shell::Shell& app, ExecutorState& state) {
  ExecutorOptions options;
  options.resource_dir = [&app] { return shell::folders(app).resource_dir(); };
  options.app_data_dir = [&app] { return shell::folders(app).app_data_dir(); };
  auto data = shell::folders(app).app_data_dir();
  options.record_dir = default_record_dir(app.context().identifier, data ? *data / "executor" : std::filesystem::path());
  return start_executor(state, options);
}

}  // namespace workers::executor
