// The main-thread job queue. Window work must run on the event-loop thread; other
// threads post it here. A post made on the main thread runs at once, so a caller
// that waits for its own job never deadlocks. Once the loop has ended the queue is
// closed: posts fail and jobs still queued are destroyed unrun, which breaks their
// reply channels.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/result.h"
#include "runtime/unique_function.h"

namespace workers {

inline constexpr const char* kEventLoopGone = "the event loop is no longer running";

class MainQueue {
 public:
  // `wake` is called from the posting thread after a job was queued; the loop
  // then calls drain() on the main thread.
  explicit MainQueue(std::function<void()> wake = {});

  void set_wake(std::function<void()> wake);
  // Marks the calling thread as the main thread.
  void bind_to_current_thread();
  bool is_main_thread() const;

  Status post(Job job);
  // Always queues, even on the main thread: the job runs after the current event.
  Status defer(Job job);
  // Runs the jobs queued so far, in order. Main thread only.
  void drain();
  // Whether jobs are waiting (the simulated loop sleeps when none are).
  bool has_pending() const;
  std::size_t pending_count() const;
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  std::function<void()> wake_;
  std::thread::id main_thread_;
  bool closed_ = false;
};

}  // namespace workers
