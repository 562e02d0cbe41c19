#include "executor/commands.h"

#include "executor/executor.h"

namespace workers::executor {

using commands::NoArgs;
using commands::Runs;
using shell::Shell;

commands::Table commands() {
  return {
      commands::command<NoArgs>("start_local_executor", Runs::Sync,
                                [](Shell& app, NoArgs) { return start_executor(app, app.state<ExecutorState>()); }),
      commands::command<NoArgs>("stop_local_executor", Runs::Sync,
                                [](Shell& app, NoArgs) { stop_executor(app.state<ExecutorState>()); }),
      commands::command<NoArgs>("local_executor_status", Runs::Sync,
                                [](Shell& app, NoArgs) { return executor_status(app.state<ExecutorState>()); }),
      commands::command<NoArgs>("local_executor_token", Runs::Sync, [](Shell&, NoArgs) { return backend_token(); }),
  };
}

}  // namespace workers::executor
