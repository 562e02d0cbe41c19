// Ending this process and starting the program anew.
#pragma once

#include <string>
#include <vector>

#include "runtime/result.h"

namespace workers::os {

// Ends the process with `code` at once: no static destructors run, the way the event
// loop ends it (worker threads may still be running).
[[noreturn]] void exit_process(int code);

// The arguments this process was started with, kept for a restart.
void remember_arguments(int argc, char** argv);
const std::vector<std::string>& process_arguments();
// The program's path as it was at start (remembered with the arguments; else this process's
// executable now). An installed update swaps the program's folder: this path then names
// the new program, where the executable's own link names the old one's moved-away file.
std::string program_path();

// Starts the program again with the same arguments, detached from this process, and
// does not wait for it. Call it only once this instance has released what a new
// instance needs (its single-instance guard).
Status start_new_instance();

}  // namespace workers::os
