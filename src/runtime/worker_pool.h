// Threads for asynchronous command bodies and detached tasks. Bodies may block
// on the main thread (jobs, dialogs) or on locks held across network exchanges,
// so the pool grows a thread whenever every thread is busy rather than letting
// queued work wait behind blocked bodies.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/unique_function.h"

namespace workers {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads = 256);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(Job job);
  std::size_t thread_count() const;
  // No job waiting and none running.
  bool idle() const;

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace workers
