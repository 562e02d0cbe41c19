/*
 * Hands jobs to the main thread. post and defer queue under mutex_, then call a copy of the wake
 * hook outside the lock; drain swaps the whole deque out and runs it unlocked, so jobs added
 * meanwhile wait for the next drain. The main thread is the constructing thread until
 * bind_to_current_thread rebinds it, and close marks the queue closed and discards what is queued.
 */
#include "runtime/main_queue.h"

#include <utility>

namespace workers {

MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)), main_thread_(std::this_thread::get_id()) {}

void MainQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void MainQueue::bind_to_current_thread() {
  std::lock_guard lock(mutex_);
  main_thread_ = std::this_thread::get_id();
}

bool MainQueue::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

Status MainQueue::post(Job job) {
  std::function<void()> wake;
  bool run_inline = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(kEventLoopGone);
    // Only the bound main thread runs inline, and only after the lock is released, so the job may
    // post again without blocking on mutex_.
    run_inline = main_thread_ == std::this_thread::get_id();
    if (!run_inline) {
      jobs_.push_back(std::move(job));
      wake = wake_;
    }
  }
  if (run_inline) {
    job();
  } else if (wake) {
    wake();
  }
  return {};
}

Status MainQueue::defer(Job job) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(kEventLoopGone);
    jobs_.push_back(std::move(job));
    wake = wake_;
  }
  if (wake) wake();
  return {};
}

void MainQueue::drain() {
  std::deque<Job> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(jobs_);
  }
  for (auto& job : batch) job();
}

bool MainQueue::has_pending() const {
  std::lock_guard lock(mutex_);
  return !jobs_.empty();
}

std::size_t MainQueue::pending_count() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void MainQueue::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  // Destroyed outside the lock: a job's destructor may wake a waiter that posts again.
  dropped.clear();
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace workers
