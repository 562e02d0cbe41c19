/*
 * Keeps one running instance per private folder and lets later launches hand their arguments to
 * it. acquire takes an exclusive flock on a lock file and, when it gets it, listens on a Unix
 * socket beside it; a launch that finds the lock held is Secondary and calls hand_over. hand_over
 * connects, sends one length-prefixed frame from encode_launch and waits for a one-byte
 * acknowledgement, retrying until its deadline. The primary takes connections in batches with
 * accept_peers, reads each frame with receive, then answers with acknowledge; release drops the
 * socket and the lock.
 */
#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace workers::shell::gtk {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Most significant byte first, so 258 is written as 00 00 01 02 and get_u32 reads it back the same
// way.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

uint32_t get_u32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void put_text(std::vector<uint8_t>& out, const std::string& text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Clamped at zero: once the deadline has passed, poll only checks readiness and returns at once.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads exactly `size` bytes before the deadline.
Status read_exact(int fd, uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, remaining_ms(deadline));
    // An interrupted poll is retried with a fresh remaining time, so signals do not stretch the
    // deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(errno_text("poll"));
    if (ready == 0) return fail("timed out");
    ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(errno_text("read"));
    if (n == 0) return fail("the peer closed the connection");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status write_all(int fd, const uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(errno_text("poll"));
    if (ready == 0) return fail("timed out");
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE failure instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(errno_text("send"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path needs room for its terminating NUL as well, hence >= rather than >.
  if (text.size() >= sizeof addr.sun_path) return fail("the socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// The folder must be ours alone: a folder others can write to would let them swap the socket.
Status ensure_private_dir(const std::filesystem::path& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + dir.native()));
  struct stat st {};
  // lstat, not stat, so a symbolic link in the folder's place is reported as not a folder instead
  // of being followed.
  if (lstat(dir.c_str(), &st) != 0) return fail(errno_text("cannot inspect " + dir.native()));
  if (!S_ISDIR(st.st_mode)) return fail(dir.native() + " is not a folder");
  if (st.st_uid != geteuid()) return fail(dir.native() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return fail(dir.native() + " is open to other users");
  return {};
}

}  // namespace

// ---- Frames ------------------------------------------------------------------------------------

std::vector<uint8_t> encode_launch(const Launch& launch) {
  // The frame is a u32 payload length, then the payload: the argument count, each argument as
  // length plus bytes, and the cwd. For argv {"a"} and cwd "/" the payload is 4+4+1+4+1 = 14
  // bytes, and the frame is 18.
  std::vector<uint8_t> payload;
  put_u32(payload, static_cast<uint32_t>(launch.argv.size()));
  for (const auto& arg : launch.argv) put_text(payload, arg);
  put_text(payload, launch.cwd);
  std::vector<uint8_t> frame;
  put_u32(frame, static_cast<uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Result<Launch> decode_launch(const uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto u32 = [&](uint32_t& out) {
    // The reader keeps at <= size, so size - at never wraps around.
    if (size - at < 4) return false;
    out = get_u32(data + at);
    at += 4;
    return true;
  };
  auto text = [&](std::string& out) {
    uint32_t length = 0;
    if (!u32(length) || size - at < length) return false;
    out.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
    return true;
  };
  Launch launch;
  uint32_t count = 0;
  if (!u32(count)) return fail("malformed launch message");
  // Each argument takes at least its 4-byte length: a larger count cannot be genuine.
  if (count > (size - at) / 4) return fail("malformed launch message");
  launch.argv.resize(count);
  for (auto& arg : launch.argv)
    if (!text(arg)) return fail("malformed launch message");
  // Trailing bytes after the cwd make the message malformed as well.
  if (!text(launch.cwd) || at != size) return fail("malformed launch message");
  return launch;
}

// ---- The guard ---------------------------------------------------------------------------------

InstanceGuard::~InstanceGuard() { release(); }

std::filesystem::path InstanceGuard::default_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR is ignored; the /tmp fallback carries the user id so different
  // users never share a folder.
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(geteuid()));
}

Result<InstanceGuard::Role> InstanceGuard::acquire(const std::filesystem::path& dir) {
  // A guard that already holds a lock or socket gives them up before trying again.
  release();
  if (auto s = ensure_private_dir(dir); !s.ok()) return std::move(s).take_error();
  socket_path_ = dir / kSocketName;
  auto addr = socket_address(socket_path_);
  if (!addr.ok()) return std::move(addr).take_error();

  std::filesystem::path lock_path = dir / kLockName;
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(errno_text("cannot open " + lock_path.native()));
  // The lock lasts as long as lock_fd stays open, and the guard keeps it open until release.
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(lock_fd);
    if (err == EWOULDBLOCK) return Role::Secondary;
    // errno is restored because close may have changed it before errno_text reads it.
    errno = err;
    return fail(errno_text("cannot lock " + lock_path.native()));
  }

  // We hold the lock, so a socket left here belongs to an instance that has ended.
  unlink(socket_path_.c_str());
  // Non-blocking, so accept_peers ends its loop once no connection is waiting.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    close(lock_fd);
    return fail(errno_text("socket"));
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || listen(fd, 16) != 0) {
    std::string error = errno_text("cannot listen on " + socket_path_.native());
    close(fd);
    close(lock_fd);
    return fail(error);
  }
  lock_fd_ = lock_fd;
  listen_fd_ = fd;
  return Role::Primary;
}

Status InstanceGuard::hand_over(const Launch& launch, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto addr = socket_address(socket_path_);
  if (!addr.ok()) return std::move(addr).take_error();
  const auto frame = encode_launch(launch);
  std::string last_error;
  // The deadline covers every attempt together, so a primary that is still starting, with no
  // socket yet, is simply tried again every 25 ms.
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("socket"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      last_error = errno_text("cannot reach the running instance");
    } else {
      Status sent = write_all(fd, frame.data(), frame.size(), deadline);
      uint8_t answer = 0;
      Status answered = sent.ok() ? read_exact(fd, &answer, 1, deadline) : sent;
      if (answered.ok()) {
        close(fd);
        // The instance acknowledges only what it delivered: any other answer is final.
        if (answer != kLaunchAcknowledged) return fail("the running instance did not take the launch");
        return {};
      }
      // Closed unread (the instance was busy) or unanswered: nothing was delivered, send again.
      last_error = "the running instance did not take the launch: " + answered.error();
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return fail(last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

LaunchPeer::~LaunchPeer() {
  if (fd_ >= 0) close(fd_);
  if (reads_) --*reads_;
}

// Each returned peer counts toward reads_ until its LaunchPeer is destroyed, so at most max_reads
// connections are being read at once.
std::vector<LaunchPeer> InstanceGuard::accept_peers(std::size_t max_reads) const {
  std::vector<LaunchPeer> peers;
  if (listen_fd_ < 0) return peers;
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Any other error, including EAGAIN when the queue is empty, ends this batch.
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // Connections from any other user are closed unread.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
      close(fd);
      continue;
    }
    // Accepted and closed rather than left waiting, so the backlog never fills with them.
    if (reads_->load() >= max_reads) {
      close(fd);
      continue;
    }
    ++*reads_;
    peers.emplace_back(fd, reads_);
  }
  return peers;
}

Result<Launch> InstanceGuard::receive(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  uint8_t header[4];
  if (auto s = read_exact(fd, header, sizeof header, deadline); !s.ok()) return std::move(s).take_error();
  uint32_t size = get_u32(header);
  // The size limit is checked before the buffer is allocated, so a large header cannot force a big
  // allocation.
  if (size > kMaxLaunchMessage) return fail("the launch message is too large");
  std::vector<uint8_t> payload(size);
  if (auto s = read_exact(fd, payload.data(), payload.size(), deadline); !s.ok()) return std::move(s).take_error();
  return decode_launch(payload.data(), payload.size());
}

void InstanceGuard::acknowledge(int fd) {
  // Best effort: a failed send leaves the sender's read to time out or fail, and it then sends
  // again.
  char ack = kLaunchAcknowledged;
  (void)send(fd, &ack, 1, MSG_NOSIGNAL);
}

void InstanceGuard::release() {
  // Only a guard that is listening has a socket of its own to remove.
  if (listen_fd_ >= 0) {
    // Unlinked while the lock is still ours, so the next holder's fresh socket is never removed.
    unlink(socket_path_.c_str());
    close(listen_fd_);
    listen_fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace workers::shell::gtk
