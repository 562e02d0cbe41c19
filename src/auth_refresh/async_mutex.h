// A lock with one permit whose waiters hold no thread: a caller hands over what to do
// once it holds the lock, and returns. The holder's release passes the lock straight to
// the oldest waiter and starts its continuation through the waiter's own spawner (the
// worker pool), so a hung holder parks queued calls, not threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/unique_function.h"

namespace workers::auth_refresh {

class AsyncMutex {
 public:
  // Runs a job somewhere (a worker pool's spawn); a job it drops unrun releases the lock.
  using Spawn = std::function<void(Job)>;

  // Proof of holding the lock; releasing it (or destroying it) lets the next waiter in.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
    }
    bool holds() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // When the lock is free, runs `then` at once on this thread; otherwise queues it, and
  // the release that hands the lock over starts it through `spawn`. First come, first served.
  void lock(Spawn spawn, UniqueFunction<void(Guard)> then) {
    {
      std::lock_guard lock(mutex_);
      if (held_) {
        waiters_.push_back({std::move(spawn), std::move(then)});
        return;
      }
      held_ = true;
    }
    then(Guard(this));
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(this);
  }

  // For callers that may block their thread anyway: waits here for the lock.
  Guard lock_blocking();

  bool locked() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  struct Waiter {
    Spawn spawn;
    UniqueFunction<void(Guard)> then;
  };

  void unlock() {
    Waiter next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // The lock stays held: it now belongs to `next`.
    Guard handed(this);
    Job start = [guard = std::move(handed), then = std::move(next.then)]() mutable { then(std::move(guard)); };
    if (next.spawn) {
      next.spawn(std::move(start));
    } else {
      start();
    }
  }

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter> waiters_;
};

inline AsyncMutex::Guard AsyncMutex::lock_blocking() {
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Guard> guard;
  };
  auto slot = std::make_shared<Slot>();
  // No spawner: the release runs this tiny hand-over on its own thread.
  lock(nullptr, [slot](Guard guard) {
    std::lock_guard lock(slot->mutex);
    slot->guard.emplace(std::move(guard));
    slot->ready.notify_one();
  });
  std::unique_lock lock(slot->mutex);
  slot->ready.wait(lock, [&] { return slot->guard.has_value(); });
  return std::move(*slot->guard);
}

}  // namespace workers::auth_refresh
