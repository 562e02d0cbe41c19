// Injectable time: production code asks a Clock, tests hand it a ManualClock.
#pragma once

#include <chrono>
#include <mutex>

namespace workers {

class Clock {
 public:
  virtual ~Clock() = default;
  // now() gives monotonic time for measuring intervals; wall() gives calendar time.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual std::chrono::system_clock::time_point wall() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall() const override { return std::chrono::system_clock::now(); }
  // Built once on first call, even when several threads make that first call at once.
  static const SystemClock& instance() {
    static const SystemClock clock;
    return clock;
  }
};

class ManualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::system_clock::time_point wall() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  template <class Duration>
  void advance(Duration d) {
    std::lock_guard lock(mutex_);
    // Both clocks move by the same step, converted to each clock's own tick type, so intervals
    // read from now() and wall() agree.
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  // 24 * 365 * 50 = 438000 hours, roughly fifty years past the system clock's epoch, leap days
  // aside.
  std::chrono::system_clock::time_point wall_{std::chrono::hours(24 * 365 * 50)};
};

}  // namespace workers
