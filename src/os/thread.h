// Threads with a chosen stack size (std::thread cannot set one).
#pragma once

#include <cstddef>
#include <string>

#include "runtime/result.h"
#include "runtime/unique_function.h"

namespace workers::os {

// Runs `body` on a new thread with `stack_bytes` of stack and waits for it. Fails
// with the system's error text when the thread cannot be created.
Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes, UniqueFunction<void()> body);

}  // namespace workers::os
