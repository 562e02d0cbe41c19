// How the C library hands freed memory back to the system.
#pragma once

namespace workers::os {

// Fixes glibc's malloc thresholds at their starting values (128 KiB), for this process and,
// through the environment, for the engine's helper processes started after it. Call it first
// thing in main, before any other thread exists. A threshold the user set is kept.
void return_freed_memory_promptly();

}  // namespace workers::os
