// The two doors outside input reaches without the interface's say: the sign-in callback
// listener (anything on this machine may connect to it) and the link-preview guard (any
// page may ask for a preview). Each takes a stream of garbage connections or hostile URLs;
// the benchmark prints how long each took, whether the door still answers a sound request
// afterwards, and the process's private memory (Private_Dirty) before and after.
// Everything stays on loopback: hostile names resolve through the benchmark's own table.
//
// A flood of connections then shows how often a sound callback still gets through.
//
//   hostile_benchmark [--quick]   --quick: 100 of each and one flood, for CTest; it judges
//                                 behaviour only
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth_refresh/oauth_listener.h"
#include "link_preview/link_preview.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ar = workers::auth_refresh;
namespace lp = workers::link_preview;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double private_dirty_mib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.rfind("Private_Dirty:", 0) == 0) return std::stod(line.substr(14)) / 1024.0;
  return 0;
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Reads until the peer closes or two seconds pass, and closes `fd`.
std::string read_answer(int fd) {
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Sends `bytes` (possibly nothing) and reads the answer.
std::string exchange(uint16_t port, const std::string& bytes, bool half_close) {
  int fd = connect_loopback(port);
  if (fd < 0) return "<refused>";
  send_all(fd, bytes);
  if (half_close) ::shutdown(fd, SHUT_WR);
  return read_answer(fd);
}

// ---- the sign-in callback listener ------------------------------------------------------

// Garbage of every shape the listener must drop without an answer and without stopping.
std::vector<std::pair<std::string, bool>> garbage_kinds() {
  std::string binary;
  for (int i = 0; i < 512; ++i) binary.push_back(static_cast<char>((i * 73 + 11) & 0xff));
  return {
      {"", true},                                             // connect and hang up
      {binary + "\n", false},                                 // noise with a line end
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", false},  // what browsers ask beside
      {"GET /callback?state=only HTTP/1.1\r\n\r\n", false},   // no code, no error
      {"GET /callback HTTP/1.1\r\n\r\n", false},
      {"GET /other?code=x HTTP/1.1\r\n\r\n", false},
      {std::string(ar::OAUTH_MAX_REQUEST_LINE + 100, 'A'), true},  // an over-long line
      {"\r\n", false},
      {"GET /callback?state=half", true},  // a line cut short
      {"GET /callback?code=slow", false},  // a sender that stalls to its deadline
  };
}

constexpr int kStallDeadlineMs = 200;

struct ListenerRun {
  double garbage_ms = 0;
  double answer_ms = 0;
  bool answered = false;
  bool delivered = false;
  double mib_before = 0, mib_after = 0;
};

// Starts a listener on a free port, sends `garbage` connections from four clients at once,
// then one sound callback; times both and reads memory around the garbage.
ListenerRun run_listener(int garbage, const std::vector<std::pair<std::string, bool>>& kinds) {
  ListenerRun run;
  ar::OAuthListenerState state;
  std::atomic<bool> delivered{false};
  ar::OAuthListenerOptions options;
  options.port = 0;
  // A sender that stalls is read this long; short here so 1,000 fit in a run.
  options.connection_deadline = std::chrono::milliseconds(kStallDeadlineMs);
  auto port = ar::start_oauth_listener(state, [&](const std::string&) { delivered = true; }, options);
  if (!port.ok()) {
    std::fprintf(stderr, "hostile_benchmark: listener did not start: %s\n", port.error().c_str());
    return run;
  }
  run.mib_before = private_dirty_mib();
  const auto start = Clock::now();
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&] {
      for (int i = next++; i < garbage; i = next++) {
        const auto& [bytes, half_close] = kinds[static_cast<std::size_t>(i) % kinds.size()];
        (void)exchange(*port, bytes, half_close);
      }
    });
  for (auto& client : clients) client.join();
  run.garbage_ms = ms_since(start);
  run.mib_after = private_dirty_mib();

  const auto asked = Clock::now();
  const std::string answer = exchange(*port, "GET /callback?code=sound&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false);
  run.answer_ms = ms_since(asked);
  run.answered = answer.rfind("HTTP/1.1 200", 0) == 0;
  (void)state.wait_until_stopped(std::chrono::seconds(5));
  run.delivered = delivered;
  return run;
}

// A local process opening `rate` connections a second, each held open and silent for a
// second; between two listeners its connections are refused. Counts what it opened.
class Flood {
 public:
  Flood(uint16_t port, int rate) : thread_([this, port, rate] { run(port, rate); }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  double rate() const { return opened_ / std::chrono::duration<double>(Clock::now() - started_).count(); }

 private:
  void run(uint16_t port, int rate) {
    std::deque<std::pair<Clock::time_point, int>> held;
    for (long i = 0; !stop_; ++i) {
      std::this_thread::sleep_until(started_ + std::chrono::microseconds(i * 1'000'000L / rate));
      const auto now = Clock::now();
      for (; !held.empty() && held.front().first <= now; held.pop_front()) ::close(held.front().second);
      int fd = connect_loopback(port);
      if (fd < 0) continue;
      ++opened_;
      held.emplace_back(now + std::chrono::seconds(1), fd);
    }
    for (const auto& [until, fd] : held) ::close(fd);
  }

  const Clock::time_point started_ = Clock::now();
  std::atomic<bool> stop_{false};
  std::atomic<long> opened_{0};
  std::thread thread_;
};

constexpr int kCallbackDelayMs = 50;

struct FloodRun {
  double rate = 0;  // connections opened a second, as reached
  int begun = 0;    // callbacks answered and delivered whose request line began at once
  int silent = 0;   // the same, whose connection sent nothing before
  int trials = 0;   // of each
};

// Sound callbacks under a flood of `rate` connections a second, each sent 50 ms after its
// connection opened: by a browser that begins its request line at once, and by one whose
// connection stays silent until then. Each trial starts a listener and gives the flood
// time to fill its slots first.
FloodRun run_flood(int rate, int trials) {
  FloodRun run;
  run.trials = trials;
  ar::OAuthListenerState state;
  std::atomic<int> delivered{0};
  auto deliver = [&](const std::string&) { ++delivered; };
  ar::OAuthListenerOptions options;
  options.port = 0;
  auto port = ar::start_oauth_listener(state, deliver, options);
  if (!port.ok()) {
    std::fprintf(stderr, "hostile_benchmark: listener did not start: %s\n", port.error().c_str());
    return run;
  }
  options.port = *port;
  // Half as long again as the flood takes to fill the listener's connections.
  const auto fill = std::chrono::microseconds(1'500'000L * static_cast<long>(ar::OAUTH_MAX_OPEN_CONNECTIONS) / rate);
  const std::string line_start = "GET /callback?";
  const std::string rest = "code=sound&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    Flood flood(*port, rate);
    for (int trial = 0; trial < 2 * trials; ++trial) {
      const bool begun = trial % 2 == 0;
      if (!ar::start_oauth_listener(state, deliver, options).ok()) continue;
      std::this_thread::sleep_for(fill);
      const int before = delivered;
      int fd = connect_loopback(*port);
      if (fd < 0) continue;
      if (begun) send_all(fd, line_start);
      std::this_thread::sleep_for(std::chrono::milliseconds(kCallbackDelayMs));
      send_all(fd, begun ? rest : line_start + rest);
      const bool answered = read_answer(fd).rfind("HTTP/1.1 200", 0) == 0;
      // A served callback ends the listener; the next trial starts a new one.
      if (answered) (void)state.wait_until_stopped(std::chrono::seconds(5));
      if (answered && delivered == before + 1) ++(begun ? run.begun : run.silent);
    }
    run.rate = flood.rate();
  }
  // End a listener the last trial left running.
  if (state.running()) (void)exchange(*port, line_start + rest, false);
  (void)state.wait_until_stopped(std::chrono::seconds(5));
  return run;
}

// ---- the link-preview guard -------------------------------------------------------------

// A loopback HTTP server answering by path: the page a sound preview reads, and redirects
// that try to lead the preview somewhere it must not go. Counts every connection.
class PageServer {
 public:
  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  void set_redirects(std::map<std::string, std::string> redirects) {
    std::lock_guard lock(mutex_);
    redirects_ = std::move(redirects);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      std::string request;
      char buffer[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 1000) != 1) break;
        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const auto space = request.find(' ');
      const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
      std::string answer;
      std::optional<std::string> location;
      {
        std::lock_guard lock(mutex_);
        if (auto it = redirects_.find(path); it != redirects_.end()) location = it->second;
      }
      if (location) {
        answer = "HTTP/1.1 302 Found\r\nLocation: " + *location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        const std::string body =
            "<html><head><title>Sound page</title><meta property=\"og:description\" content=\"fine\"></head></html>";
        answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
      }
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::map<std::string, std::string> redirects_;
};

constexpr const char* kSoundHost = "preview.bench";

// URLs a page could hand the preview: loopback and private addresses in every spelling,
// names that resolve to them, schemes other than http(s), malformed and huge input, and
// redirects from an allowed page to all of those. `bait` is a loopback port of our own
// that must never see a connection.
std::vector<std::string> hostile_urls(uint16_t bait, uint16_t sound) {
  const std::string b = std::to_string(bait);
  const std::string sound_base = std::string("http://") + kSoundHost + ":" + std::to_string(sound);
  return {
      "http://127.0.0.1:" + b + "/",
      "http://localhost:" + b + "/",
      "http://[::1]:" + b + "/",
      "http://0x7f000001:" + b + "/",
      "http://2130706433:" + b + "/",
      "http://0177.0.0.1:" + b + "/",
      "http://127.1:" + b + "/",
      "http://[::ffff:127.0.0.1]:" + b + "/",
      "http://0.0.0.0:" + b + "/",
      "http://user:pass@127.0.0.1:" + b + "/",
      "http://169.254.169.254/latest/meta-data/",
      "http://10.0.0.1/",
      "http://192.168.1.1/",
      "http://[fd00::1]/",
      "http://[fe80::1]/",
      "http://rebind.bench:" + b + "/",
      "http://metadata.bench/",
      "file:///etc/passwd",
      "gopher://127.0.0.1:" + b + "/",
      "ftp://127.0.0.1:" + b + "/",
      "javascript:alert(1)",
      "not a url",
      "http://",
      "http://" + std::string(70000, 'a') + ".bench/",
      sound_base + "/to-loopback",
      sound_base + "/to-rebind",
      sound_base + "/to-file",
      sound_base + "/loop",
  };
}

struct GuardRun {
  double hostile_ms = 0;
  int refused = 0, total = 0, leaks = 0;
  int bait_connections = 0;
  double sound_ms = 0;
  bool sound_ok = false;
  double mib_before = 0, mib_after = 0;
};

GuardRun run_guard(int count) {
  GuardRun run;
  PageServer bait;   // nothing may ever reach it
  PageServer sound;  // the one host the sound preview may use
  sound.set_redirects({{"/to-loopback", "http://127.0.0.1:" + std::to_string(bait.port()) + "/"},
                       {"/to-rebind", "http://rebind.bench:" + std::to_string(bait.port()) + "/"},
                       {"/to-file", "file:///etc/passwd"},
                       {"/loop", "/loop"}});
  const lp::IpAddress loopback = *lp::parse_ip("127.0.0.1");
  const std::map<std::string, std::vector<std::string>> names = {
      {"localhost", {"127.0.0.1", "::1"}},
      {"rebind.bench", {"127.0.0.1"}},
      {"metadata.bench", {"169.254.169.254"}},
      {kSoundHost, {"127.0.0.1"}},
  };
  lp::PreviewOptions options;
  options.timeout = std::chrono::milliseconds(2000);
  options.resolve = [&](const std::string& host, uint16_t) -> workers::Result<std::vector<lp::IpAddress>> {
    if (auto ip = lp::parse_ip(host)) return std::vector<lp::IpAddress>{*ip};
    auto it = names.find(host);
    if (it == names.end()) return workers::fail("Name or service not known");
    std::vector<lp::IpAddress> out;
    for (const auto& text : it->second) out.push_back(*lp::parse_ip(text));
    return out;
  };
  // The real guard decides; the benchmark host alone may reach loopback. Were the guard to
  // pass a hostile address, the benchmark counts it and still refuses, so no run can ever
  // reach past this machine.
  std::atomic<int> leaks{0};
  options.allow = [&](const std::string& host, const lp::IpAddress& address) {
    if (host == kSoundHost) return address == loopback;
    if (lp::is_public_address(address)) ++leaks;
    return false;
  };

  const auto urls = hostile_urls(bait.port(), sound.port());
  run.mib_before = private_dirty_mib();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto result = lp::link_preview(urls[static_cast<std::size_t>(i) % urls.size()], options);
    ++run.total;
    if (!result.ok()) ++run.refused;
  }
  run.hostile_ms = ms_since(start);
  run.mib_after = private_dirty_mib();
  run.leaks = leaks;
  run.bait_connections = bait.connections();

  const auto asked = Clock::now();
  auto preview = lp::link_preview(std::string("http://") + kSoundHost + ":" + std::to_string(sound.port()) + "/page",
                                  options);
  run.sound_ms = ms_since(asked);
  run.sound_ok = preview.ok() && preview->title == std::optional<std::string>("Sound page");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int count = quick ? 100 : 1000;
  bool sound = true;
  // The flood holds thousands of connections open at once, at both ends.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }

  const auto kinds = garbage_kinds();
  for (const auto& [bytes, half_close] : kinds) {
    // The listener judges the first line, or all that came when the sender hung up; a
    // stalled sender is dropped at its deadline without a judgement.
    const auto lf = bytes.find('\n');
    if (lf == std::string::npos && !half_close) continue;
    const auto line = bytes.substr(0, lf == std::string::npos ? bytes.size() : lf + 1);
    if (ar::oauth_callback_from_request_line(line)) {
      std::fprintf(stderr, "hostile_benchmark: a garbage request would be served: %s\n", line.c_str());
      return 1;
    }
  }

  // A fresh listener answering at once is the yardstick for one that took the garbage first.
  const ListenerRun fresh = run_listener(0, kinds);
  const ListenerRun loaded = run_listener(count, kinds);
  std::printf("sign-in callback listener: %d garbage connections (%zu kinds, 4 clients at once)\n", count,
              kinds.size());
  std::printf("  garbage served in %.0f ms (%.3f ms each; one in %zu stalls to its %d ms "
              "deadline)\n",
              loaded.garbage_ms, loaded.garbage_ms / count, kinds.size(), kStallDeadlineMs);
  std::printf("  sound callback answered: fresh %s in %.2f ms, after the garbage %s in %.2f ms\n",
              fresh.answered ? "yes" : "NO", fresh.answer_ms, loaded.answered ? "yes" : "NO", loaded.answer_ms);
  std::printf("  private memory: %.2f MiB before, %.2f MiB after (%+.2f MiB)\n", loaded.mib_before,
              loaded.mib_after, loaded.mib_after - loaded.mib_before);
  sound = sound && fresh.answered && fresh.delivered && loaded.answered && loaded.delivered;

  const int trials = quick ? 1 : 20;
  std::printf("sign-in callback under a flood of connections (each held open, silent, for 1 s); the callback "
              "is sent %d ms after its connection opened; trials of each kind: %d\n",
              kCallbackDelayMs, trials);
  for (int rate : quick ? std::vector<int>{2000} : std::vector<int>{100, 500, 2000}) {
    const FloodRun flood = run_flood(rate, trials);
    std::printf("  %4d connections/s (%.0f reached): answered and delivered %d of %d when the request line "
                "began at once, %d of %d when the connection was silent until then\n",
                rate, flood.rate, flood.begun, flood.trials, flood.silent, flood.trials);
  }

  (void)run_guard(quick ? 10 : 100);  // warm the allocator and libcurl
  const GuardRun guard = run_guard(count);
  std::printf("link-preview guard: %d hostile URLs (%zu kinds)\n", guard.total,
              hostile_urls(0, 0).size());
  std::printf("  refused %d of %d in %.0f ms (%.3f ms each); connections reaching the bait port: %d; "
              "hostile addresses the guard passed: %d\n",
              guard.refused, guard.total, guard.hostile_ms, guard.hostile_ms / guard.total, guard.bait_connections,
              guard.leaks);
  std::printf("  sound preview afterwards: %s in %.2f ms\n", guard.sound_ok ? "yes" : "NO", guard.sound_ms);
  std::printf("  private memory: %.2f MiB before, %.2f MiB after (%+.2f MiB)\n", guard.mib_before, guard.mib_after,
              guard.mib_after - guard.mib_before);
  sound = sound && guard.refused == guard.total && guard.bait_connections == 0 && guard.leaks == 0 && guard.sound_ok;

  if (!sound) std::fprintf(stderr, "hostile_benchmark: a door misbehaved (see above)\n");
  return sound ? 0 : 1;
}
