#include "auth_refresh/oauth_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "http/http.h"

namespace workers::auth_refresh {

struct OAuthListenerState::Shared {
  // Leaving and moving the deadline are decided under this one lock, so a start never
  // answers for a listener that is already on its way out.
  mutable std::mutex mutex;
  mutable std::condition_variable stopped;
  bool running = false;
  std::size_t threads = 0;  // listener threads not yet ended, a delivery in progress included
  uint64_t deadline = 0;
  uint16_t port = 0;
};

namespace {

using Clock_ = std::chrono::steady_clock;

std::string system_error_text(int error) { return std::system_category().message(error); }

// Whole seconds since the epoch, or none for a clock set before it.
std::optional<uint64_t> wall_seconds(const Clock& clock) {
  auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
  if (since < 0) return std::nullopt;
  return static_cast<uint64_t>(since);
}

// The length of the Unicode white-space character at `at` in valid UTF-8, or 0.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0; };
  unsigned char c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && byte(1) == 0x80) {
    unsigned char d = byte(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t space = white_space_at(text, i);
    if (space) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += space;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

template <class F>
void for_each_piece(std::string_view query, F&& f) {
  std::size_t start = 0;
  for (;;) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (f(piece)) return;
    if (amp == std::string_view::npos) return;
    start = amp + 1;
  }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

int milliseconds_left(Clock_::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock_::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// A connection whose request is being read.
struct Incoming {
  Incoming(int fd, Clock_::time_point deadline) : fd(fd), deadline(deadline) {}
  int fd;
  Clock_::time_point deadline;
  // The request line as far as it came: the bytes up to and including the first line
  // feed, or all of them at the end of the stream.
  std::string line;
  bool line_ended = false;
  std::size_t headers = 0;  // bytes read after the line, dropped
  std::string last;         // the last bytes read, so the head's end is seen across reads
};

// Whether the request's head ends (its empty line) in `bytes`. The whole head is read
// before the connection is closed: a close with unread bytes is a reset, and the browser
// would show an error in place of the page.
bool head_complete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

enum class ReadState { Waiting, Complete, Failed };

// Takes what the connection has to give now. Only the line is kept; the headers behind
// it are read up to their end or OAUTH_MAX_HEADERS, whichever comes first.
ReadState read_more(Incoming& in) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(in.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Waiting : ReadState::Failed;
    if (n == 0) return ReadState::Complete;
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    std::string_view after_line = bytes;
    if (!in.line_ended) {
      const auto lf = bytes.find('\n');
      const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
      if (in.line.size() + take > OAUTH_MAX_REQUEST_LINE) return ReadState::Failed;
      in.line.append(bytes.substr(0, take));
      in.line_ended = lf != std::string_view::npos;
      after_line.remove_prefix(take);
    }
    in.headers += after_line.size();
    std::string seen = in.last;
    seen.append(bytes);
    in.last = seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 3));
    if (head_complete(seen) || in.headers >= OAUTH_MAX_HEADERS) return ReadState::Complete;
  }
}

// Whether the peer has sent nothing yet, neither read nor waiting to be: only such a
// connection is closed to make room for another.
bool silent(const Incoming& in) {
  if (!in.line.empty()) return false;
  char byte;
  return ::recv(in.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

void write_answer(int fd, std::string_view bytes, Clock_::time_point deadline) {
  while (!bytes.empty()) {
    int wait = milliseconds_left(deadline);
    if (wait == 0) return;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

Result<int> bind_listener(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(system_error_text(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  return fd;
}

uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// The listener's thread: reads every open connection at once until the first sign-in
// callback, the deadline or an accept error. Each connection has its own deadline and
// size caps, and the oldest silent one gives way when too many are open.
void oauth_callback_listener(std::shared_ptr<OAuthListenerState::Shared> shared, int listener, DeliverLink deliver,
                             OAuthListenerOptions options, std::shared_ptr<const Clock> clock) {
  struct Ended {
    OAuthListenerState::Shared& shared;
    ~Ended() {
      std::lock_guard lock(shared.mutex);
      --shared.threads;
      shared.stopped.notify_all();
    }
  } ended{*shared};
  std::vector<Incoming> open;
  auto close_all = [&] {
    for (auto& in : open) ::close(in.fd);
    open.clear();
  };
  auto leave = [&] {
    // The socket goes before the flag, so a start that follows at once can bind again.
    ::close(listener);
    shared->running = false;
    shared->stopped.notify_all();
  };
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      auto now = wall_seconds(*clock);
      if (now && *now > shared->deadline) {
        leave();
        close_all();
        return;
      }
    }
    int wait = static_cast<int>(options.idle_poll.count());
    // While every slot holds a connection that has begun its request, newcomers wait in
    // the listening socket's queue.
    const bool room = open.size() < OAUTH_MAX_OPEN_CONNECTIONS ||
                      std::any_of(open.begin(), open.end(), [](const Incoming& in) { return in.line.empty(); });
    polled.assign(1, pollfd{room ? listener : -1, POLLIN, 0});
    for (const auto& in : open) {
      polled.push_back(pollfd{in.fd, POLLIN, 0});
      wait = std::min(wait, milliseconds_left(in.deadline));
    }
    int ready = ::poll(polled.data(), polled.size(), wait);
    if (ready < 0 && errno != EINTR) {
      std::lock_guard lock(shared->mutex);
      leave();
      close_all();
      return;
    }

    // Connections first: one that sent its callback is served before any newcomer.
    const auto now = Clock_::now();
    std::optional<std::pair<Incoming, OAuthCallback>> served;
    std::vector<Incoming> still_open;
    for (std::size_t i = 0; i < open.size(); ++i) {
      Incoming& in = open[i];
      ReadState read = ReadState::Waiting;
      if (ready > 0 && polled[i + 1].revents != 0) read = read_more(in);
      std::optional<OAuthCallback> callback;
      if (read == ReadState::Complete) callback = oauth_callback_from_request_line(in.line);
      if (callback && !served) {
        served.emplace(std::move(in), std::move(*callback));
      } else if (read == ReadState::Waiting && now < in.deadline) {
        still_open.push_back(std::move(in));
      } else {
        ::close(in.fd);
      }
    }
    open = std::move(still_open);

    if (served) {
      {
        // Let go of the port before the browser sees the answer: a sign-in started the
        // moment that page shows must bind a listener of its own, not be handed this one.
        std::lock_guard lock(shared->mutex);
        leave();
      }
      close_all();
      auto& [in, callback] = *served;
      write_answer(in.fd, oauth_callback_answer(callback.failed), in.deadline);
      ::close(in.fd);
      if (deliver) deliver(std::string(OAUTH_CALLBACK_LINK_PREFIX) + callback.query);
      return;
    }

    if (ready <= 0 || polled[0].revents == 0) continue;
    for (;;) {
      const bool full = open.size() >= OAUTH_MAX_OPEN_CONNECTIONS;
      if (full && std::none_of(open.begin(), open.end(), silent)) break;
      int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) {
        // Nothing more to take, a peer that gave up before we took it, or a signal.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO) break;
        std::lock_guard lock(shared->mutex);
        leave();
        close_all();
        return;
      }
      open.emplace_back(connection, Clock_::now() + options.connection_deadline);
      if (full) {
        // Looked at again with the newcomer in: any of them may have begun its request
        // meanwhile and so keeps its place, the count staying over until one leaves.
        auto idle = std::find_if(open.begin(), open.end(), silent);
        if (idle != open.end()) {
          ::close(idle->fd);
          open.erase(idle);
        }
      }
    }
  }
}

}  // namespace

OAuthListenerState::OAuthListenerState() : shared_(std::make_shared<Shared>()) {}

bool OAuthListenerState::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

uint64_t OAuthListenerState::deadline() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->deadline;
}

bool OAuthListenerState::wait_until_stopped(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->stopped.wait_for(lock, timeout, [&] { return !shared_->running && shared_->threads == 0; });
}

OAuthListenerState& oauth_listener_state() {
  static OAuthListenerState* state = new OAuthListenerState();  // outlives the detached thread
  return *state;
}

Result<uint16_t> start_oauth_listener(OAuthListenerState& state, DeliverLink deliver,
                                      const OAuthListenerOptions& options) {
  std::shared_ptr<const Clock> clock = options.clock;
  if (!clock) clock = std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {});
  auto& shared = state.shared_;
  std::lock_guard lock(shared->mutex);
  shared->deadline = wall_seconds(*clock).value_or(0) + static_cast<uint64_t>(options.lifetime.count());
  if (shared->running) return shared->port;
  auto listener = bind_listener(options.port);
  if (!listener.ok()) return std::move(listener).take_error();
  int fd = *listener;
  uint16_t port = bound_port(fd);
  try {
    std::thread(oauth_callback_listener, shared, fd, std::move(deliver), options, clock).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    return fail(std::string("failed to spawn thread: ") + e.code().message());
  }
  shared->running = true;
  ++shared->threads;
  shared->port = port;
  return port;
}

bool is_oauth_callback_query(std::string_view query) {
  bool found = false;
  for_each_piece(query, [&](std::string_view piece) {
    found = starts_with(piece, "code=") || starts_with(piece, "error=");
    return found;
  });
  return found;
}

std::optional<OAuthCallback> oauth_callback_from_request_line(std::string_view line) {
  if (!http::valid_utf8(line)) return std::nullopt;
  auto words = split_white_space(line);
  if (words.size() < 2) return std::nullopt;
  std::string_view target = words[1];
  constexpr std::string_view kPath = "/callback?";
  if (!starts_with(target, kPath)) return std::nullopt;
  std::string_view query = target.substr(kPath.size());
  if (!is_oauth_callback_query(query)) return std::nullopt;
  OAuthCallback callback{std::string(query), false};
  for_each_piece(query, [&](std::string_view piece) { return callback.failed = starts_with(piece, "error="); });
  return callback;
}

std::string oauth_callback_page(bool failed) {
  std::string_view title = failed ? "Sign-in didn't finish" : "Back to Tavix";
  std::string_view message =
      failed ? "Close this tab and try again from Tavix." : "You can close this tab \u2014 Tavix is finishing your sign-in.";
  std::string page = "<!doctype html><meta charset=utf-8><title>";
  page += title;
  page +=
      "</title><body style=\"font-family:system-ui;display:grid;place-items:center;height:100vh;margin:0;"
      "background:#090b0c;color:#f9fbfb\"><div style=\"text-align:center\"><h1 style=\"font-size:1.1rem;"
      "font-weight:600\">";
  page += title;
  page += "</h1><p style=\"color:#a1a1aa;font-size:.9rem\">";
  page += message;
  page += "</p></div>";
  return page;
}

std::string oauth_callback_answer(bool failed) {
  std::string page = oauth_callback_page(failed);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

}  // namespace workers::auth_refresh
