// The single-instance guard: a lock and a Unix-domain socket in a folder only this user
// can enter. The first launch holds the lock and listens; a later launch finds the lock
// taken, sends its arguments and working directory over the socket and waits for the
// running instance to acknowledge them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/result.h"

namespace workers::shell::gtk {

struct Launch {
  std::vector<std::string> argv;  // program path first
  std::string cwd;
  bool operator==(const Launch&) const = default;
};

// A launch message larger than this is refused unread.
inline constexpr std::size_t kMaxLaunchMessage = 1 << 20;
inline constexpr char kLaunchAcknowledged = 0x06;
// At most this many launch messages are read at once, each within kLaunchReadTimeout: a
// crowd of peers that never finish holds a few threads for a moment, never the pool.
inline constexpr std::size_t kMaxLaunchReads = 8;
inline constexpr std::chrono::milliseconds kLaunchReadTimeout{2000};

// The frame: a 32-bit big-endian length, then the argument count, each argument and the
// working directory, every count and length 32-bit big-endian. Bytes travel as they are:
// arguments need not be UTF-8.
std::vector<uint8_t> encode_launch(const Launch& launch);
Result<Launch> decode_launch(const uint8_t* data, std::size_t size);

// A connection of a second launch, holding one of the guard's read slots until it is dropped.
class LaunchPeer {
 public:
  LaunchPeer(int fd, std::shared_ptr<std::atomic<std::size_t>> reads) : fd_(fd), reads_(std::move(reads)) {}
  LaunchPeer(LaunchPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)), reads_(std::move(other.reads_)) {}
  LaunchPeer& operator=(LaunchPeer&&) = delete;
  LaunchPeer(const LaunchPeer&) = delete;
  ~LaunchPeer();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::shared_ptr<std::atomic<std::size_t>> reads_;
};

class InstanceGuard {
 public:
  enum class Role { Primary, Secondary };

  InstanceGuard() = default;
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // "$XDG_RUNTIME_DIR/<identifier>", or a per-user folder under /tmp without one.
  static std::filesystem::path default_dir(const std::string& identifier);

  // Takes the guard: Primary when this process now holds it (and listens), Secondary when
  // another process does. The folder is created owner-only; one that another user owns or
  // that others may enter is refused.
  Result<Role> acquire(const std::filesystem::path& dir);

  // Secondary: sends the launch and waits for the acknowledgement. The running instance may
  // still be between taking the lock and listening, or busy with other launches and close
  // this one unread, so the launch is sent again until `timeout`.
  Status hand_over(const Launch& launch, std::chrono::milliseconds timeout) const;

  // Primary: the listening socket (non-blocking), to watch for waiting peers.
  int listen_fd() const { return listen_fd_; }
  // Primary: accepts every waiting peer. Peers of another user, and peers beyond
  // `max_reads` read at once, are closed unanswered.
  std::vector<LaunchPeer> accept_peers(std::size_t max_reads = kMaxLaunchReads) const;

  // Reads one launch from a connection within `timeout`; oversized or malformed frames are refused.
  static Result<Launch> receive(int fd, std::chrono::milliseconds timeout);
  static void acknowledge(int fd);

  // Lets another instance take the guard (before a restart starts the new one).
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  // Shared with the peers being read, which may outlive the guard on their workers.
  std::shared_ptr<std::atomic<std::size_t>> reads_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::filesystem::path socket_path_;
};

}  // namespace workers::shell::gtk
