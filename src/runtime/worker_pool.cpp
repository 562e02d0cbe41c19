/*
 * Runs jobs on threads started on demand, up to max_threads_. spawn queues a job and starts a
 * thread when queued jobs outnumber idle threads, otherwise it wakes one. Each thread runs
 * worker_loop, and the destructor sets stopping_ and joins the threads once the queue is empty.
 */
#include "runtime/worker_pool.h"

#include <cstdio>
#include <exception>

namespace workers {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::spawn(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // With one idle thread and two queued jobs a new thread starts; with two idle threads an
    // existing one is only woken.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { worker_loop(); });
      return;
    }
  }
  wake_.notify_one();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

bool WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return jobs_.empty() && running_ == 0;
}

void WorkerPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      // A task has no caller to hand its failure to; keep the pool alive.
      std::fprintf(stderr, "[workers] task failed: %s\n", e.what());
    }
    // Destroys the job before relocking, so its destructor never runs while mutex_ is held.
    job = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace workers
