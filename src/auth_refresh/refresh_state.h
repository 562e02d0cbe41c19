// What the session-refresh broker remembers for the life of the process: the recent
// refreshes and the rotations it performed. Never written to disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

#include "auth_refresh/async_mutex.h"

namespace workers::auth_refresh {

inline constexpr std::size_t REFRESH_LOG_CAPACITY = 20;
inline constexpr std::size_t MAX_ROTATIONS = 64;

struct RefreshLogEntry {
  std::string window;
  std::string presented;
  std::string outcome;
  std::chrono::steady_clock::time_point recorded_at;
};

// Oldest first; at most REFRESH_LOG_CAPACITY entries.
using RefreshLog = std::deque<RefreshLogEntry>;

struct RotationRecord {
  std::string new_refresh_token;
  std::string response_body;
  std::chrono::steady_clock::time_point rotated_at;
};

// Keyed by the refresh token that was sent.
using Rotations = std::unordered_map<std::string, RotationRecord>;

// Managed state. `lock` guards the two collections and is held across a whole refresh,
// network exchange included, so every window's refreshes happen one at a time; its
// waiters hold no thread.
struct RefreshState {
  AsyncMutex lock;
  RefreshLog log;
  Rotations rotations;
};

// Empties both collections once a refresh in progress has finished, then calls `done`
// (on this thread when the lock is free, else through `spawn`).
inline void clear_refresh_state(RefreshState& state, AsyncMutex::Spawn spawn, UniqueFunction<void()> done) {
  state.lock.lock(std::move(spawn), [&state, done = std::move(done)](AsyncMutex::Guard guard) mutable {
    state.rotations.clear();
    state.log.clear();
    guard.release();
    if (done) done();
  });
}

// The same for a caller that may wait on its own thread.
inline void clear_refresh_state(RefreshState& state) {
  AsyncMutex::Guard guard = state.lock.lock_blocking();
  state.rotations.clear();
  state.log.clear();
}

}  // namespace workers::auth_refresh
