#include "executor/commands.h"

#include "executor/executor.h"

#include <memory>

namespace workers::executor {

using commands::NoArgs;
using commands::Runs;
using shell::Shell;

commands::Table commands() {
  return {
      // Answered when the start is done: its file work runs off the loop, so the call
      // holds the reply rather than the main thread.
      {"start_local_executor", Runs::Sync,
       [](Shell& app, shell::Invocation& inv) -> shell::Json {
         auto reply = std::make_shared<shell::Reply>(std::move(inv.reply));
         start_executor(app, app.state<ExecutorState>(), [reply](Result<uint16_t> port) {
           if (port.ok()) return reply->resolve(*port);
           reply->reject(port.error());
         });
         return nullptr;
       }},
      commands::command<NoArgs>("stop_local_executor", Runs::Sync,
                                [](Shell& app, NoArgs) { stop_executor(app.state<ExecutorState>()); }),
      commands::command<NoArgs>("local_executor_status", Runs::Sync,
                                [](Shell& app, NoArgs) { return executor_status(app.state<ExecutorState>()); }),
      commands::command<NoArgs>("local_executor_token", Runs::Sync, [](Shell&, NoArgs) { return backend_token(); }),
  };
}

}  // namespace workers::executor
