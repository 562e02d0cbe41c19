// What the session-refresh broker remembers for the life of the process: the recent
// refreshes and the rotations it performed. Never written to disk.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace workers::auth_refresh {

struct RefreshLogEntry {
  std::string window;
  std::string presented;
  std::string outcome;
  std::chrono::steady_clock::time_point recorded_at;
};

// Oldest first; at most 20 entries.
using RefreshLog = std::deque<RefreshLogEntry>;

struct RotationRecord {
  std::string new_refresh_token;
  std::string response_body;
  std::chrono::steady_clock::time_point rotated_at;
};

// Managed state. The lock is held across a whole refresh, network exchange included,
// so every window's refreshes happen one at a time.
struct RefreshState {
  std::mutex mutex;
  RefreshLog log;
  std::unordered_map<std::string, RotationRecord> rotations;
};

// Empties both collections; waits for a refresh in progress to finish first.
inline void clear_refresh_state(RefreshState& state) {
  std::lock_guard lock(state.mutex);
  state.log.clear();
  state.rotations.clear();
}

}  // namespace workers::auth_refresh
