// The app-handle form lives apart from the core so that code linking only the core


// (the tests) does not need the window shell.
#include "executor/executor.h"
#include "shell/folders.h"
#include "shell/shell.h"

namespace workers::executor {

void start_executor(shell::Shell& app, ExecutorState& state, StartDone done) {
  // Looked up here, not in the work off the loop, which then reaches nothing of the shell
  // but its queue.
  ExecutorOptions options;
  auto resources = shell::folders(app).resource_dir();
  auto data = shell::folders(app).app_data_dir();
  options.resource_dir = [resources] { return resources; };
  options.app_data_dir = [data] { return data; };
  options.record_dir = default_record_dir(app.context().identifier, data ? *data / "executor" : std::filesystem::path());
  StartSteps steps;
  steps.off_loop = [&app](Job job) { app.spawn(std::move(job)); };
  // A loop that has ended drops the job, and with it the answer: the process is ending.
  steps.on_loop = [&app](Job job) { (void)app.queue_on_main_thread(std::move(job)); };
  start_executor(state, options, steps, std::move(done));
}

}  // namespace workers::executor
