// What the floating dock costs while nothing moves: the program with its dock switched on,
// auto-hiding and hidden (the pointer far away, the watcher stepping every 80 ms), beside the
// same program with the dock switched off and with the dock shown without auto-hide (in both
// the watcher only looks every 500 ms). For each, the
// CPU time per second of the program's whole process tree (its web processes included) and
// of the X server, and the program's context switches per second, over a quiet stretch after
// start-up. Each subject runs on an X server of its own, started here.
// --seconds N measures N seconds (default 20) after a warm-up of 10; --program PATH measures
// another build of the program; --quick (for CTest) warms up 2 s, measures 2 s and only
// checks that both subjects ran.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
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

#include "process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.tavix.workers";
// Set, keeps the error output of the program and its X servers.
constexpr const char* kVerbose = "DOCK_BENCHMARK_VERBOSE";

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(100ms);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// An X server of its own; answers its display and process.
std::optional<std::pair<std::string, pid_t>> start_x() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = bench::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                           environment(), kVerbose, fds[1]);
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    stop(pid);
    return std::nullopt;
  }
  return std::pair{":" + number, pid};
}

// CPU time (user + system) of the processes, in clock ticks.
long long cpu_ticks(const std::vector<pid_t>& pids) {
  long long ticks = 0;
  for (pid_t pid : pids) {
    auto fields = bench::stat_fields("/proc/" + std::to_string(pid) + "/stat");
    if (fields.size() > 12) ticks += std::stoll(fields[11]) + std::stoll(fields[12]);  // utime, stime
  }
  return ticks;
}

// Context switches of every thread of the process.
long long switches(pid_t pid) {
  long long n = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream status(bench::read_file(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stoll(line.substr(24));
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) n += std::stoll(line.substr(27));
    }
  }
  return n;
}

struct Figures {
  double program_ms = 0, main_ms = 0, x_ms = 0, switches = 0;
  bool dock_mapped = false;
};

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  return out;
}

std::optional<Figures> measure(const std::string& program, bool dock_on, bool auto_hide,
                               std::chrono::seconds warm_up, std::chrono::seconds seconds) {
  auto x = start_x();
  if (!x) return std::nullopt;
  const auto [display, x_pid] = *x;
  const fs::path dir = fs::temp_directory_path() / ("dock-idle-" + std::to_string(getpid()));
  fs::remove_all(dir);
  auto session = bench::private_session(dir, display);
  session.erase("XAUTHORITY");  // the server started here asks for no cookie
  const fs::path data = dir / "data" / kIdentifier;
  fs::create_directories(data);
  std::ofstream(data / "floating-workers.json") << (dock_on ? "true" : "false");
  std::ofstream(data / "floating-settings.json") << (auto_hide ? R"({"autoHide":true})" : "{}");

  const auto env = bench::environment_text(session);
  // The pointer far from the dock's edge, so an auto-hiding dock hides and stays hidden.
  run("DISPLAY=" + display + " xdotool mousemove 100 100");
  const pid_t child = bench::spawn({program}, env, kVerbose);
  std::this_thread::sleep_for(warm_up);
  Figures f;
  f.dock_mapped = run("DISPLAY=" + display + " xwininfo -name 'Floating workers' 2>/dev/null")
                      .find("IsViewable") != std::string::npos;
  const auto pids = bench::tree(child);
  const long long program0 = cpu_ticks(pids), main0 = cpu_ticks({child}), x0 = cpu_ticks({x_pid}),
                  switches0 = switches(child);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(seconds);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ms_per_tick = 1000.0 / sysconf(_SC_CLK_TCK);
  f.program_ms = (cpu_ticks(pids) - program0) * ms_per_tick / elapsed;
  f.main_ms = (cpu_ticks({child}) - main0) * ms_per_tick / elapsed;
  f.x_ms = (cpu_ticks({x_pid}) - x0) * ms_per_tick / elapsed;
  f.switches = (switches(child) - switches0) / elapsed;
  const bool alive = waitpid(child, nullptr, WNOHANG) == 0;
  stop(child);
  stop(x_pid);
  fs::remove_all(dir);
  if (!alive) return std::nullopt;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = PROGRAM_PATH;
  auto warm_up = 10s;
  std::chrono::seconds seconds = 20s;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") quick = true;
    else if (arg == "--seconds" && i + 1 < argc) seconds = std::chrono::seconds(std::stoi(argv[++i]));
    else if (arg == "--program" && i + 1 < argc) program = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--program PATH] [--quick]\n", argv[0]);
      return 2;
    }
  }
  if (quick) warm_up = 2s, seconds = 2s;

  auto off = measure(program, false, true, warm_up, seconds);
  auto shown = measure(program, true, false, warm_up, seconds);
  auto hidden = measure(program, true, true, warm_up, seconds);
  if (!off || !shown || !hidden) {
    std::fprintf(stderr, "a subject did not run (is Xvfb installed, does the program start?)\n");
    return 1;
  }
  std::printf("CPU per second over %llds after a %llds warm-up: the program's process tree, the X server; the\n"
              "program's context switches per second (load average %s)\n",
              static_cast<long long>(seconds.count()), static_cast<long long>(warm_up.count()),
              bench::load_average().c_str());
  std::printf("%-30s %13s %14s %14s %11s %10s\n", "", "program ms/s", "(its own pid)", "X server ms/s", "switches/s",
              "total/off");
  const double off_total = off->program_ms + off->x_ms;
  auto row = [&](const char* name, const Figures& f) {
    std::printf("%-30s %13.1f %14.1f %14.1f %11.0f %10.2f\n", name, f.program_ms, f.main_ms, f.x_ms, f.switches,
                off_total > 0 ? (f.program_ms + f.x_ms) / off_total : 0.0);
  };
  row("dock off", *off);
  row("dock shown, not auto-hiding", *shown);
  row("dock auto-hiding, hidden", *hidden);
  if (!shown->dock_mapped || !hidden->dock_mapped) std::printf("(the dock was not shown: its interface reported no layout)\n");
  return 0;
}
