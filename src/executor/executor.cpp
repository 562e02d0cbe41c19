#include "executor/executor.h"

namespace workers::executor {

Result<uint16_t> start_executor(shell::Shell&, ExecutorState&) { return fail("no bundled executor"); }
void stop_executor(ExecutorState&) {}
std::string executor_status(ExecutorState&) { return "stopped"; }
const std::string& backend_token() {
  static const std::string token;
  return token;
}

}  // namespace workers::executor
