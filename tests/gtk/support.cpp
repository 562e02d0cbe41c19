/*
 * Test support for end-to-end runs: it starts helper processes, each leading its own process
 * group, such as an Xvfb server or a child whose standard output a reader thread turns into JSON
 * records. It also serves fixed answers from a loopback HTTP server on its own thread. Child and
 * HttpServer each guard their record list with a mutex and wake waiters through a condition
 * variable. Waiters rescan the whole list from its start, so something recorded before the wait
 * began still matches. Plain helpers cover an HTTP client, percent decoding, session environments
 * and an X close message.
 */
#include "support.h"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace gtk_test {

namespace {

// Appends strerror(errno), so it must be called while errno still holds the failing call's error;
// the exec-failure path sets errno itself before calling it.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Each child leads a process group of its own, so ending it ends what it started. It also
// dies with the test: a test process that ends abruptly (a crash, an abort) must not leave an X
// server or a bus holding CTest's output pipe until the test's timeout. Spawned from the main
// thread only, as the signal follows the thread that forked.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::vector<std::pair<int, int>>& dups) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Tells the parent why exec failed. Kept above the descriptors the child is given, so a
  // dup2 cannot replace it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) die("pipe");
  // F_DUPFD_CLOEXEC returns the lowest free descriptor at or above 64 and keeps close-on-exec, so
  // a successful exec closes it and the parent reads end-of-file.
  int high = fcntl(report[1], F_DUPFD_CLOEXEC, 64);
  close(report[1]);
  if (high < 0) {
    close(report[0]);
    die("fcntl");
  }
  report[1] = high;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) die("cannot start " + argv[0]);
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect no death signal will ever come; the changed
    // parent id reveals that, so the child quits.
    if (getppid() != parent) _exit(127);
    for (auto [from, to] : dups) {
      // dup2 onto itself would leave close-on-exec set and the descriptor would vanish at exec, so
      // the flag is cleared instead; a real dup2 target never inherits the flag.
      if (from == to) fcntl(from, F_SETFD, 0);
      else dup2(from, to);
    }
    execvpe(args[0], args.data(), envp.data());
    int error = errno;
    // Reached only when exec failed; the errno value is the whole message.
    [[maybe_unused]] ssize_t reported = write(report[1], &error, sizeof error);
    _exit(127);
  }
  // The parent's copy of the write end must go, or the read below would never see end-of-file.
  close(report[1]);
  int error = 0;
  ssize_t n;
  // Zero bytes means exec succeeded; a full int means it failed with that errno. EINTR is retried.
  do n = read(report[0], &error, sizeof error);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    // The failed child exits with 127; reaping it here leaves no zombie.
    waitpid(pid, nullptr, 0);
    errno = error;
    die("cannot start " + argv[0]);
  }
  return pid;
}

std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Shell convention for signals: a child ended by SIGKILL (9) answers 137.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A waitpid error, such as a pid already reaped, answers nothing, the same as a timeout.
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

void send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; on error or zero the rest
    // of the data is dropped silently.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::map<std::string, std::string> session_env(const TempDir& dir, const std::string& display) {
  for (const char* sub : {"run", "data", "config", "cache", "home"}) std::filesystem::create_directories(dir / sub);
  // owner_all is read, write and execute for the owner only, nothing for group or others.
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  std::map<std::string, std::string> env = {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"HOME", (dir / "home").string()},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"XDG_DATA_HOME", (dir / "data").string()},
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"XDG_CACHE_HOME", (dir / "cache").string()},
      // The system's data and configuration as the tests' desktop has them: the MIME
      // database, icons and schemas, none of the machine's programs, defaults or settings.
      {"XDG_DATA_DIRS", TEST_DESKTOP "/share"},
      {"XDG_CONFIG_DIRS", TEST_DESKTOP "/config"},
      // No session bus and no accessibility bus: nothing outside the test is reached. The
      // engine looks for the accessibility bus itself, asking a session bus that a test adds to
      // start one (three more processes) unless its address is given.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
      {"NO_AT_BRIDGE", "1"},
      {"AT_SPI_BUS_ADDRESS", "unix:path=" + (dir / "no-accessibility-bus").string()},
  };
  // Children get only this map, so without a display no DISPLAY reaches them, even if the test
  // process has one.
  if (!display.empty()) env["DISPLAY"] = display;
  return env;
}

std::string run(const std::string& command) {
  std::string output;
  // If popen fails the answer is empty; the command's exit status from pclose is discarded.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
  }
  return output;
}

// ---- Files -----------------------------------------------------------------------------------

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gtk-shell-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place and creates the folder, which is why the string's own
  // buffer is passed.
  if (!mkdtemp(pattern.data())) die("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; leftovers are ignored.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // Write failures are not reported; the temporary stream is flushed and closed at the end of the
  // statement.
  std::ofstream(path, std::ios::binary) << text;
}

std::filesystem::path harness_path() { return HARNESS_PATH; }

std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it: "a%20b" becomes "a b"; a trailing "%2" is copied as is.
    // A pair that starts with no hex digit makes stoi throw.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ---- X server ----------------------------------------------------------------------------------

Xvfb::Xvfb() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  std::vector<std::string> env;
  // Unlike Child, Xvfb inherits the test process's whole environment.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // -displayfd: the server picks a free display and writes its number to fd 3.
  pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, env,
               {{fds[1], 3}});
  // Closing the parent's write end lets the read below see end-of-file if Xvfb exits without
  // writing.
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    // SIGTERM first, SIGKILL after 5 s; only the server's pid is signalled, not its group.
    kill(pid_, SIGTERM);
    if (!wait_pid(pid_, 5s)) {
      kill(pid_, SIGKILL);
      wait_pid(pid_, 5s);
    }
  }
}

// ---- Children ----------------------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  std::vector<std::string> envp;
  for (const auto& [k, v] : env) envp.push_back(k + "=" + v);
  // spawn moves the child's pipe ends to descriptors 0 and 1.
  pid_ = spawn(argv, envp, {{in[0], 0}, {out[1], 1}});
  // The parent's copies of the child's ends are closed so standard output reaches end-of-file once
  // every process holding it has ended.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  // The reader starts last, once stdout_fd_ is set.
  reader_ = std::thread([this] { read_loop(); });
}

Child::~Child() {
  // Killing first makes standard output reach end-of-file, so the join below can finish; closing
  // stdout_fd_ only after the join keeps the reader off a closed descriptor.
  kill_group();
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

void Child::read_loop() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    // Only complete lines are taken; a partial one waits in buffer, and one left without a newline
    // at end-of-file is dropped.
    while ((end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      // Parsing without exceptions: any line that is not JSON is kept as {"text": line}.
      Json parsed = Json::parse(line, nullptr, false);
      if (parsed.is_discarded()) parsed = Json{{"text", line}};
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(parsed));
      changed_.notify_all();
    }
  }
}

std::optional<Json> Child::wait_line(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  // Lines are never removed, so a line received before the call matches at once and may match
  // again in later calls; on timeout the answer is empty.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_)
      if (match(line)) {
        found = line;
        return true;
      }
    return false;
  });
  return found;
}

std::vector<Json> Child::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<Json> Child::request(Json request, std::chrono::milliseconds timeout) {
  int id;
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are taken under the mutex, so concurrent requests never share one.
    id = next_request_++;
  }
  request["id"] = id;
  std::string text = request.dump() + "\n";
  // A short write counts as failure. The reply is the line whose "reply" equals the id; the
  // default 0 never matches because ids start at 1.
  if (write(stdin_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
  return wait_line([id](const Json& line) { return line.value("reply", 0) == id; }, timeout);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  // Cached, so a pid already reaped is never waited on again.
  if (exit_code_) return exit_code_;
  exit_code_ = wait_pid(pid_, timeout);
  return exit_code_;
}

void Child::kill_group() {
  if (pid_ <= 0 || exit_code_) return;
  // The group holds the child and the web engine's helper processes it started.
  kill(-pid_, SIGKILL);
  // If the child outlives 10 s, exit_code_ stays empty and a later call signals again.
  exit_code_ = wait_pid(pid_, 10s);
}

// ---- HTTP ----------------------------------------------------------------------------------------

HttpServer::HttpServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // Port 0 from the zeroed address lets the kernel choose; getsockname reads back the chosen port.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    die("http server");
  port_ = ntohs(addr.sin_port);
  // The destructor writes one byte here to wake serve out of its poll.
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) die("pipe");
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  (void)!write(stop_pipe_[1], "x", 1);
  // Joining before closing the listening socket keeps serve from polling a closed descriptor.
  thread_.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void HttpServer::add(const std::string& path, const std::string& body, const std::string& type) {
  std::lock_guard lock(mutex_);
  // A second add for the same path replaces the first.
  routes_[path] = {body, type};
}

void HttpServer::serve() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    // The stop byte is checked before accepting, so a pending connection is left unserved once
    // stopping.
    if (p[1].revents) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char chunk[4096];
    pollfd r{fd, POLLIN, 0};
    // Connections are handled one at a time; headers are read until the blank line or 5 s of
    // silence, and any body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && poll(&r, 1, 5000) > 0) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    std::string line = request.substr(0, request.find("\r\n"));
    std::string target;
    // The target lies between the first two spaces: "GET /a?x=1 HTTP/1.1" gives "/a?x=1" and path
    // "/a".
    if (auto a = line.find(' '); a != std::string::npos) target = line.substr(a + 1, line.find(' ', a + 1) - a - 1);
    std::string path = target.substr(0, target.find('?'));
    std::pair<std::string, std::string> route{"", "text/plain"};
    int status = 404;
    {
      std::lock_guard lock(mutex_);
      // Every target is recorded with its query, 404s included, before the answer is sent.
      requests_.push_back(target);
      if (auto it = routes_.find(path); it != routes_.end()) {
        route = it->second;
        status = 200;
      } else if (path == "/report") {
        status = 200;
      }
      changed_.notify_all();
    }
    std::string response = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + route.second +
                           "\r\nContent-Length: " + std::to_string(route.first.size()) +
                           "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + route.first;
    send_all(fd, response);
    close(fd);
  }
}

std::optional<std::string> HttpServer::wait_request(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& r : requests_)
      if (r.rfind(prefix, 0) == 0) {
        found = r;
        return true;
      }
    return false;
  });
  return found;
}

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::pair<int, std::string> http_request(int port, const std::string& method, const std::string& target,
                                         const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    // Status 0 means no connection was made.
    return {0, ""};
  }
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  send_all(fd, request);
  std::string response;
  char chunk[4096];
  pollfd p{fd, POLLIN, 0};
  // Reads until the server closes or stays silent for 120 s.
  while (poll(&p, 1, 120000) > 0) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    response.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  int status = 0;
  // The status code starts at offset 9: "HTTP/1.1 200 OK" gives 200; anything else leaves 0.
  if (response.rfind("HTTP/1.", 0) == 0) status = std::atoi(response.c_str() + 9);
  auto split = response.find("\r\n\r\n");
  std::string payload = split == std::string::npos ? "" : response.substr(split + 4);
  // WebDriver answers with chunked transfer when it streams: undo the chunking.
  if (response.find("Transfer-Encoding: chunked") != std::string::npos ||
      response.find("transfer-encoding: chunked") != std::string::npos) {
    std::string joined;
    std::size_t at = 0;
    while (at < payload.size()) {
      std::size_t line_end = payload.find("\r\n", at);
      if (line_end == std::string::npos) break;
      // Each chunk starts with its size in hex: "1a\r\n" means 26 bytes, then a CRLF is skipped;
      // size 0 ends the body.
      std::size_t size = std::stoul(payload.substr(at, line_end - at), nullptr, 16);
      if (size == 0) break;
      joined += payload.substr(line_end + 2, size);
      at = line_end + 2 + size + 2;
    }
    payload = joined;
  }
  return {status, payload};
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // Binding port 0 makes the kernel choose one; the socket is closed, so the port is free but may
  // be taken again before the caller uses it.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace gtk_test

namespace gtk_test {

bool send_close_request(const std::string& display_name, uint64_t window) {
  // Its own connection to the display, so the caller needs none; false when it cannot open.
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the event goes to the client that created the window; nonzero means Xlib
  // sent it, not that the window handled it.
  Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return sent != 0;
}

}  // namespace gtk_test
