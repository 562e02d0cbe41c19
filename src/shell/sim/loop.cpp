// The simulated desktop's make-up, call log, loop and single-instance guard.
#include <thread>

#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

namespace {

// Running instances by identifier: the simulated single-instance guard.
std::mutex g_instances_mutex;
// Maps each identifier to the shell that claimed it; read and written only under
// g_instances_mutex.
std::map<std::string, SimShell*> g_instances;

}  // namespace

// Every shell starts with one 1920x1080 primary monitor named sim-0 whose work area stops 40
// pixels short at the bottom; add_monitor drops it when the first other monitor is added.
SimShell::SimShell() {
  add_monitor(Monitor{"sim-0", {0, 0}, {1920, 1080}, {0, 0, 1920, 1040}, 1.0}, true);
}

SimShell::~SimShell() {
  // Tasks still running (a backend start's work off the loop) may post to the loop or
  // reach the desktop: the loop is closed to them, and they end before any of it goes.
  queue().close();
  while (!tasks_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Facilities are destroyed only once no task can reach them any more.
  destroy_facilities();
  std::lock_guard lock(g_instances_mutex);
  // Only the shell that claimed the identifier erases it, so a shell that handed over leaves the
  // running shell's entry in place.
  if (registered_instance_) g_instances.erase(context().identifier);
}

void SimShell::fail_call(const std::string& call, const std::string& error) {
  std::lock_guard lock(log_mutex_);
  failures_[call] = error;
}

void SimShell::clear_failures() {
  std::lock_guard lock(log_mutex_);
  failures_.clear();
}

std::vector<std::string> SimShell::call_log() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

void SimShell::clear_call_log() {
  std::lock_guard lock(log_mutex_);
  log_.clear();
}

// Every logged call passes through here. The entry is the call name, plus a space and the detail
// when there is one. An injected failure for that name is returned after logging, so failed calls
// still appear in the log.
Status SimShell::record(const std::string& call, const std::string& detail) {
  std::lock_guard lock(log_mutex_);
  log_.push_back(detail.empty() ? call : call + " " + detail);
  auto it = failures_.find(call);
  if (it != failures_.end()) return fail(it->second);
  return {};
}

// ---- Loop ----------------------------------------------------------------------------------------

Result<BuildOutcome> SimShell::build_platform() {
  if (auto s = record("build"); !s.ok()) return std::move(s).take_error();
  // With the single-instance plugin, a second shell with the same identifier defers its startup
  // arguments to the running shell's loop with a fixed working directory, and reports HandedOver
  // instead of running.
  if (has_plugin(Plugin::SingleInstance)) {
    std::lock_guard lock(g_instances_mutex);
    auto it = g_instances.find(context().identifier);
    if (it != g_instances.end()) {
      SimShell* running = it->second;
      auto argv = startup_args_;
      (void)running->queue().defer(
          [running, argv]() mutable { running->deliver_second_launch(std::move(argv), "/sim/cwd"); });
      return BuildOutcome::HandedOver;
    }
    g_instances[context().identifier] = this;
    registered_instance_ = true;
  }
  return BuildOutcome::Run;
}

void SimShell::deliver_second_launch(std::vector<std::string> argv, std::string cwd) {
  (void)record("second_launch");
  fire_second_instance(argv, cwd);
}

void SimShell::begin(RunEventHandler handler) {
  start_run(std::move(handler));
  pump();
}

// Drains repeatedly because drained work may queue more; stops early once quit is set.
void SimShell::pump() {
  while (!quit_ && queue().has_pending()) queue().drain();
}

// Sleeps until woken, quit or work is pending; woken_ is reset under the lock, so one wake causes
// one pass.
void SimShell::run_loop() {
  while (!quit_) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_cv_.wait(lock, [&] { return woken_ || quit_ || queue().has_pending(); });
      woken_ = false;
    }
    pump();
  }
}

// quit_ is set under wake_mutex_ so a waiter cannot miss it between checking its predicate and
// sleeping. Quitting also frees the identifier for a later shell.
void SimShell::quit_loop() {
  {
    std::lock_guard lock(wake_mutex_);
    quit_ = true;
  }
  wake_cv_.notify_all();
  std::lock_guard lock(g_instances_mutex);
  if (registered_instance_) {
    g_instances.erase(context().identifier);
    registered_instance_ = false;
  }
}

void SimShell::wake_loop() {
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

void SimShell::relaunch() {
  (void)record("relaunch");
  relaunched_ = true;
}

// Returns on quit, when no task runs and nothing is queued, or at the deadline. Each wait lasts at
// most 1 ms, so idle tasks are rechecked even without a wake.
void SimShell::settle(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pump();
    if (quit_ || (tasks_idle() && !queue().has_pending())) return;
    std::unique_lock lock(wake_mutex_);
    wake_cv_.wait_for(lock, std::chrono::milliseconds(1), [&] { return woken_ || queue().has_pending(); });
    woken_ = false;
  }
}

// Returns whether the answer arrived; quit or the deadline ends the wait with done as it stands.
bool SimShell::wait_for(const std::shared_ptr<SimAnswer>& answer, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (answer->done || quit_) return answer->done;
    std::unique_lock lock(wake_mutex_);
    if (!wake_cv_.wait_until(lock, deadline, [&] { return woken_ || queue().has_pending(); })) return answer->done;
    woken_ = false;
  }
}

}  // namespace workers::shell::sim
