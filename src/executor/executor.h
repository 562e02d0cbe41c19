// The local backend: one child process that this program starts, polls and ends,
// listening on 127.0.0.1:EXECUTOR_PORT, plus the access token it shares with the
// interface.
//
// A start does its file work, probes and waits on a worker and only the process start
// on the main thread: the system ends the backend when the thread that started it
// exits, and the loop must never wait on a disk. Stop and status run on the main
// thread. The mutex of ExecutorState is held only while its slot is read, polled,
// taken or filled, never across a probe, file work, a process start or a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/origins.h"
#include "os/process.h"
#include "runtime/result.h"
#include "runtime/unique_function.h"

namespace workers::shell {
class Shell;
}

namespace workers::executor {

inline constexpr uint16_t EXECUTOR_PORT = config::kExecutorPort;
inline constexpr std::chrono::milliseconds PORT_PROBE_TIMEOUT{400};

// How a start answers: the port, or the error text.
using StartDone = std::function<void(Result<uint16_t>)>;

// The managed state: at most one backend child that was started and not yet reaped or stopped.
struct ExecutorState {
  std::mutex mutex;
  std::optional<os::ChildProcess> child;
  // Where the child's group is recorded for a later run to clean up after a crash.
  std::filesystem::path group_record;
  // A start under way: every caller that asked meanwhile waits for its one answer.
  bool starting = false;
  bool stopped_while_starting = false;
  std::vector<StartDone> waiting;
};

// Where a start's steps run: its file work, probes and waits off the loop, the process
// start on the main thread.
struct StartSteps {
  std::function<void(Job)> off_loop;
  std::function<void(Job)> on_loop;
};

// A start stopped before its backend was started.
inline constexpr const char* kStoppedWhileStarting = "the local executor was stopped while it was starting";

// The record of a running backend's process group, in the record folder.
inline constexpr const char* kGroupRecordName = "executor.group";

using DirResolver = std::function<Result<std::filesystem::path>()>;

// Whether this build may run the backend from its source tree (CMake WORKERS_DEV_BUILD).
bool dev_build();
// The desktop project's folder on the machine that built a development build; empty otherwise.
std::filesystem::path default_dev_source_root();

// What a start depends on. The app-handle form fills the resolvers from the shell and
// keeps the other defaults; tests give their own folders, port and timeout.
struct ExecutorOptions {
  DirResolver resource_dir;  // an empty resolver counts as failing
  DirResolver app_data_dir;
  uint16_t port = EXECUTOR_PORT;
  std::chrono::milliseconds probe_timeout = PORT_PROBE_TIMEOUT;
  bool dev_mode_allowed = dev_build();
  std::filesystem::path dev_source_root = default_dev_source_root();
  // An owner-only folder for the group record; empty: no record is kept.
  std::filesystem::path record_dir;
  // How long a start waits for a leftover backend it ended to be gone.
  std::chrono::milliseconds leftover_wait{2000};
};

// The record folder: the per-user runtime folder's <identifier> when there is one,
// else `fallback`.
std::filesystem::path default_record_dir(const std::string& identifier, const std::filesystem::path& fallback);

// Starts the backend unless a live child is held, and answers `done` with the port
// without waiting for the backend to listen; a start asked for while one is under way
// gets that start's answer. A backend group that an earlier run of the program left
// behind (it was killed) is ended first, before the port is probed. `state` must
// outlive the steps.
void start_executor(ExecutorState& state, const ExecutorOptions& options, const StartSteps& steps, StartDone done);
// The app-handle form: takes resource_dir() and app_data_dir() from the shell, runs
// the file work on its workers and the process start on its loop.
void start_executor(shell::Shell& app, ExecutorState& state, StartDone done);

// Ends the held child with every process it started and reaps it; does nothing with an
// empty slot. A start under way then starts nothing and answers kStoppedWhileStarting.
void stop_executor(ExecutorState& state);

// "running" | "starting" | "foreign" | "stopped"
std::string executor_status(ExecutorState& state);
std::string executor_status(ExecutorState& state, uint16_t port, std::chrono::milliseconds probe_timeout);

// True while a child is held; a child found exited is reaped and released.
bool is_executor_alive(ExecutorState& state);

// BACKEND_TOKEN: made once per process on first use, from the system's random source.
// Held in memory only.
const std::string& backend_token();
// Two random version-4 UUIDs as 32 lower-case hex digits each, joined.
std::string init_backend_token();

}  // namespace workers::executor
