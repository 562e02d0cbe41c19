// Start-up of the program beside a bare WebKitGTK window with the same engine settings, both
// showing the same page: time from exec to the page's second animation frame (its first
// paint) and the private memory of the whole process tree at that point plus a second.
// Each is run once unmeasured to warm the file cache, then once measured; prints the
// figures and their ratios. Needs a display (xvfb-run -a) and the loopback port 18760.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint16_t kPort = 18760;  // the page names it
constexpr auto kPaintTimeout = std::chrono::seconds(60);

struct Sample {
  double first_paint_ms = 0;
  double private_mib = 0;
  std::size_t processes = 0;
};

int listen_loopback() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits for the page of window `main` (no route fragment) to report its paint; gives up
// when `child` ends first.
std::optional<Clock::time_point> wait_painted(int listen_fd, pid_t child) {
  const auto deadline = Clock::now() + kPaintTimeout;
  while (Clock::now() < deadline) {
    if (waitpid(child, nullptr, WNOHANG) == child) return std::nullopt;
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const auto arrived = Clock::now();
    std::string request;
    char chunk[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 2000) != 1) break;
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    const char answer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    (void)send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    close(fd);
    if (request.rfind("GET /painted?route= ", 0) == 0) return arrived;
  }
  return std::nullopt;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(text.substr(close_paren + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

std::vector<pid_t> tree(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> out = {root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : parent_of)
      if (ppid == out[i]) out.push_back(pid);
  return out;
}

double private_dirty_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_Dirty:", 0) == 0) return std::stod(line.substr(14));
  }
  return 0;
}

std::map<std::string, std::string> session(const fs::path& dir) {
  for (const char* sub : {"run", "data", "config", "cache", "home"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "run", fs::perms::owner_all);
  std::map<std::string, std::string> env = {
          {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
          {"DISPLAY", std::getenv("DISPLAY")},
          {"HOME", (dir / "home").string()},
          {"XDG_RUNTIME_DIR", (dir / "run").string()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_CACHE_HOME", (dir / "cache").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
          {"NO_AT_BRIDGE", "1"}};
  // xvfb-run's display takes a cookie.
  if (const char* cookie = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = cookie;
  return env;
}

std::optional<Sample> measure(int listen_fd, const std::vector<std::string>& argv, const fs::path& scratch) {
  fs::remove_all(scratch);
  const auto env = session(scratch);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);

  const auto started = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // STARTUP_BENCHMARK_VERBOSE keeps the children's error output.
    if (!std::getenv("STARTUP_BENCHMARK_VERBOSE")) dup2(null, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  auto painted = wait_painted(listen_fd, child);
  std::optional<Sample> sample;
  if (painted) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Sample s;
    s.first_paint_ms = std::chrono::duration<double, std::milli>(*painted - started).count();
    const auto pids = tree(child);
    for (pid_t pid : pids) s.private_mib += private_dirty_kib(pid) / 1024.0;
    s.processes = pids.size();
    sample = s;
  }
  const auto pids = tree(child);
  kill(-child, SIGTERM);
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (int i = 0; i < 30 && waitpid(child, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (pid_t pid : pids) kill(pid, SIGKILL);
  waitpid(child, nullptr, 0);
  fs::remove_all(scratch);
  return sample;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "startup_benchmark needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  int listen_fd = listen_loopback();
  if (listen_fd < 0) {
    std::fprintf(stderr, "startup_benchmark: port %u on 127.0.0.1 is taken\n", unsigned{kPort});
    return 2;
  }
  char scratch_template[] = "/tmp/startup-benchmark-XXXXXX";
  if (!mkdtemp(scratch_template)) return 1;
  const fs::path scratch = scratch_template;

  const std::vector<std::string> bare = {BARE_PATH, PAGE_DIR};
  const std::vector<std::string> program = {PROGRAM_PATH};
  std::optional<Sample> results[2];
  for (bool warm_up : {true, false}) {
    results[0] = measure(listen_fd, bare, scratch / "bare");
    results[1] = measure(listen_fd, program, scratch / "program");
    if (warm_up) continue;
  }
  fs::remove_all(scratch);
  close(listen_fd);
  if (!results[0] || !results[1]) {
    std::fprintf(stderr, "startup_benchmark: %s never painted (STARTUP_BENCHMARK_VERBOSE=1 shows why)\n",
                 results[0] ? "the program" : "the bare window");
    return 1;
  }
  const Sample& b = *results[0];
  const Sample& p = *results[1];
  std::printf("exec to the first paint of main, and private memory (Private_Dirty) of the process tree\n");
  std::printf("%-24s %10s %16s %10s\n", "", "first paint", "private memory", "processes");
  std::printf("%-24s %8.0f ms %12.1f MiB %10zu\n", "bare WebKitGTK window", b.first_paint_ms, b.private_mib, b.processes);
  std::printf("%-24s %8.0f ms %12.1f MiB %10zu\n", "program", p.first_paint_ms, p.private_mib, p.processes);
  std::printf("%-24s %11.2f %16.2f\n", "program / bare", p.first_paint_ms / b.first_paint_ms,
              p.private_mib / b.private_mib);
  return 0;
}
