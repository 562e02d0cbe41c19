// The local backend supervisor's interface.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/result.h"

namespace workers::shell {
class Shell;
}

namespace workers::executor {

struct ExecutorState {
  std::mutex mutex;
};

Result<uint16_t> start_executor(shell::Shell& app, ExecutorState& state);
void stop_executor(ExecutorState& state);
std::string executor_status(ExecutorState& state);
const std::string& backend_token();

}  // namespace workers::executor
