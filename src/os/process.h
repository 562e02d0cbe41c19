// Child processes: spawn with a chosen environment, working directory and output,
// poll without waiting, end a whole process tree, and reap.
//
// A ChildProcess holds a pidfd, so polling, signalling and reaping address the very
// process that was started even if its id is later reused by another process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/result.h"

namespace workers::os {

using EnvVar = std::pair<std::string, std::string>;

// This process's environment, in the order the system holds it.
std::vector<EnvVar> current_environment();

// `base` with `additions` applied: an addition replaces a variable of the same name,
// and the additions follow what is left of `base`, in their own order.
std::vector<EnvVar> with_env_additions(std::vector<EnvVar> base, const std::vector<EnvVar>& additions);

struct SpawnOptions {
  // A path (it holds a '/'), or a bare name looked up in this process's PATH.
  std::string program;
  std::vector<std::string> args;  // after the program name
  std::vector<EnvVar> env;        // the child's whole environment
  std::filesystem::path cwd;      // empty: this process's
  int stdout_fd = -1;             // -1: inherited
  int stderr_fd = -1;             // -1: inherited
};

enum class ChildStatus {
  Running,
  Exited,   // reaped now, or already reaped by someone else
  Unknown,  // the query failed
};

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the handle only: the process, if still running, is left alone.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Never blocks. Reaps the child when it has exited.
  ChildStatus try_wait();
  // Ends the child, its process group and every descendant still linked to it
  // (those that left the group included), by force. Failures are ignored.
  void kill_tree();
  // Blocks until the child has exited and reaps it.
  void wait();

 private:
  friend Result<ChildProcess> spawn(const SpawnOptions& options);
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void close_handle();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
};

// When the process started, in clock ticks after boot (field 22 of /proc/<pid>/stat);
// with its id it names one process for good. None when there is no such process.
std::optional<uint64_t> process_start_time(pid_t pid);

// A process group this program started and lost (the program was killed before it
// could end it).
struct LeftoverGroup {
  pid_t group = 0;            // its id, which is its leader's process id
  uint64_t leader_start = 0;  // the leader's start time
  std::string env_marker;     // "NAME=value" that every process started for us inherits
};

// Ends the group by force, with every descendant of its members, when it is still ours:
// the recorded leader runs with the same start time under our user; or, its leader gone,
// only the members of our user that carry the marker. A reused id is never signalled.
// Waits up to `wait_gone` for them to end; answers how many were ended.
size_t end_leftover_group(const LeftoverGroup& leftover, std::chrono::milliseconds wait_gone);

// Starts the program in its own process group, with every signal at its default and
// none blocked. Every descriptor but the three standard ones is closed in the child,
// and the child is ended (SIGTERM) when the thread that spawned it exits, so call this
// from a thread that lives as long as the child should.
// The error is the system's error text.
Result<ChildProcess> spawn(const SpawnOptions& options);

}  // namespace workers::os
