// The single-instance guard: a lock and a Unix-domain socket in a folder only this user
// can enter. The first launch holds the lock and listens; a later launch finds the lock
// taken, sends its arguments and working directory over the socket and waits for the
// running instance to acknowledge them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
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

// The frame: a 32-bit big-endian length, then the argument count, each argument and the
// working directory, every count and length 32-bit big-endian. Bytes travel as they are:
// arguments need not be UTF-8.
std::vector<uint8_t> encode_launch(const Launch& launch);
Result<Launch> decode_launch(const uint8_t* data, std::size_t size);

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
  // still be between taking the lock and listening, so connecting is retried for a while.
  Status hand_over(const Launch& launch, std::chrono::milliseconds timeout) const;

  // Primary: the listening socket (non-blocking), to watch for waiting peers.
  int listen_fd() const { return listen_fd_; }
  // Primary: accepts every waiting peer; peers of another user are closed unanswered.
  std::vector<int> accept_peers() const;

  // Reads one launch from a connection within `timeout`; oversized or malformed frames are refused.
  static Result<Launch> receive(int fd, std::chrono::milliseconds timeout);
  static void acknowledge(int fd);

  // Lets another instance take the guard (before a restart starts the new one).
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace workers::shell::gtk
