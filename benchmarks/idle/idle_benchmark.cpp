// What the program costs while nobody looks at it: every window hidden, the CPU time and the
// wakeups (times a thread was put on a CPU) of each process of its tree per second, beside a
// bare WebKitGTK window showing a static page. Also the private memory of each tree at the
// settle time, the program's windows all still up (give --program the release build's
// program to see what users get).
//   idle_benchmark [--program PATH] [--settle S] [--seconds S] [--threads] [--quick]
// (--threads: each process's figures split by thread name, to find what wakes.)
// The program starts in a private session (no session bus, its own data folders); after the
// settle time (default 10 s) its main window is closed the way a user closes it (it hides),
// and once every window of it is unmapped the counters are read over --seconds (default 20).
// --quick settles 4 s and measures 2 s, for CTest: it checks that the figures can be taken.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
using Clock = std::chrono::steady_clock;
using bench::read_file;
using bench::tree;

std::string process_name(pid_t pid) {
  std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Per thread: nanoseconds on a CPU, and times put on one.
struct Counters {
  double cpu_ns = 0;
  double runs = 0;
};

std::map<pid_t, Counters> thread_counters(pid_t pid) {
  std::map<pid_t, Counters> out;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream in(read_file(task.path() / "schedstat"));
    double on_cpu = 0, waiting = 0, runs = 0;
    if (in >> on_cpu >> waiting >> runs) out[std::stoi(task.path().filename())] = {on_cpu, runs};
  }
  return out;
}

// Threads come and go (the engine's workers end after a while idle) and take their counters
// with them, so the counters are read every 50 ms and only what grew since is added up: a
// thread that ends loses at most its last 50 ms.
// With `by_thread`, also what each thread name (the engine names its threads) took.
Counters watch(pid_t pid, double seconds, std::map<std::string, Counters>* by_thread = nullptr) {
  Counters total;
  auto last = thread_counters(pid);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto now = thread_counters(pid);
    for (const auto& [tid, c] : now) {
      auto before = last.find(tid);
      const Counters from = before == last.end() ? Counters{} : before->second;
      const double cpu = std::max(0.0, c.cpu_ns - from.cpu_ns), runs = std::max(0.0, c.runs - from.runs);
      total.cpu_ns += cpu;
      total.runs += runs;
      if (by_thread && runs > 0) {
        std::string name = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        auto& slot = (*by_thread)[name];
        slot.cpu_ns += cpu;
        slot.runs += runs;
      }
    }
    last = std::move(now);
  }
  return total;
}

// The top-level windows whose _NET_WM_PID is `pid`, with whether each is mapped.
std::vector<std::pair<Window, bool>> windows_of(Display* x, pid_t pid) {
  std::vector<std::pair<Window, bool>> out;
  Atom wm_pid = XInternAtom(x, "_NET_WM_PID", True);
  if (wm_pid == None) return out;
  Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      XWindowAttributes attributes;
      XGetWindowAttributes(x, children[i], &attributes);
      out.emplace_back(children[i], attributes.map_state == IsViewable);
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return out;
}

// What a window manager sends when the user clicks a window's close button.
void request_close(Display* x, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XFlush(x);
}

struct Row {
  std::string name;
  double cpu_ms_per_s = 0;
  double wakeups_per_s = 0;
  std::map<std::string, Counters> threads;
};

struct Subject {
  std::string name;
  std::vector<std::string> argv;
  bool hide = false;  // close its windows before measuring
};

struct Measured {
  std::vector<Row> rows;
  double settled_mib = 0;  // Private_Dirty of the tree at the settle time, every window still up
};

std::optional<Measured> measure(Display* x, const Subject& subject, const fs::path& scratch, double settle,
                                double seconds) {
  fs::remove_all(scratch);
  const pid_t child = bench::spawn(
      subject.argv, bench::environment_text(bench::private_session(scratch, std::getenv("DISPLAY"))),
      "IDLE_BENCHMARK_VERBOSE");
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  double settled_mib = 0;
  for (pid_t pid : tree(child)) settled_mib += bench::private_dirty_kib(pid) / 1024.0;
  bool hidden = true;
  if (subject.hide) {
    for (const auto& [window, mapped] : windows_of(x, child))
      if (mapped) request_close(x, window);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto windows = windows_of(x, child);
      hidden = std::none_of(windows.begin(), windows.end(), [](const auto& w) { return w.second; });
      if (hidden || Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Let what the hiding started (events to the pages, their answers) settle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  std::optional<Measured> rows;
  if (hidden && waitpid(child, nullptr, WNOHANG) == 0) {
    // One watcher per process, all at once; the watchers' own reads wake only this process.
    const auto pids = tree(child);
    std::vector<Counters> totals(pids.size());
    std::vector<std::map<std::string, Counters>> threads(pids.size());
    std::vector<std::thread> watchers;
    for (std::size_t i = 0; i < pids.size(); ++i)
      watchers.emplace_back([&, i] { totals[i] = watch(pids[i], seconds, &threads[i]); });
    for (auto& t : watchers) t.join();
    rows.emplace();
    rows->settled_mib = settled_mib;
    for (std::size_t i = 0; i < pids.size(); ++i)
      rows->rows.push_back(
          {process_name(pids[i]), totals[i].cpu_ns / 1e6 / seconds, totals[i].runs / seconds, std::move(threads[i])});
  } else {
    std::fprintf(stderr, "idle_benchmark: %s: %s\n", subject.name.c_str(),
                 hidden ? "ended before the measurement" : "a window stayed visible");
  }
  const auto pids = tree(child);
  for (pid_t pid : pids) kill(pid, SIGKILL);
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  fs::remove_all(scratch);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = PROGRAM_PATH;
  double settle = 10, seconds = 20;
  bool by_thread = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      settle = 4;
      seconds = 2;
    } else if (arg == "--threads") {
      by_thread = true;
    } else if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--settle" && i + 1 < argc) {
      settle = std::atof(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: idle_benchmark [--program PATH] [--settle S] [--seconds S] [--threads] [--quick]\n");
      return 2;
    }
  }
  Display* x = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (!x) {
    std::fprintf(stderr, "idle_benchmark needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  char scratch_template[] = "/tmp/idle-benchmark-XXXXXX";
  if (!mkdtemp(scratch_template)) return 1;
  const fs::path scratch = scratch_template;
  const std::vector<Subject> subjects = {
      {"bare window, program's settings (shown)", {BARE_PATH, PAGE_DIR, "program"}, false},
      {"program, every window hidden", {program}, true},
  };
  const std::string load_before = bench::load_average();
  std::vector<Measured> results;
  for (const auto& subject : subjects) {
    auto rows = measure(x, subject, scratch / "subject", settle, seconds);
    if (!rows) {
      fs::remove_all(scratch);
      return 1;
    }
    results.push_back(std::move(*rows));
  }
  fs::remove_all(scratch);
  XCloseDisplay(x);

  std::printf("idle cost per second over %.0f s, %.0f s after start; load average %s before, %s after\n", seconds,
              settle, load_before.c_str(), bench::load_average().c_str());
  std::vector<std::pair<double, double>> totals;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    double cpu = 0, wakeups = 0;
    std::printf("%s: private memory (Private_Dirty) of the tree at %.0f s, before any hiding: %.1f MiB\n",
                subjects[i].name.c_str(), settle, results[i].settled_mib);
    for (const auto& row : results[i].rows) {
      std::printf("  %-28s %8.2f ms CPU/s %9.1f wakeups/s\n", row.name.c_str(), row.cpu_ms_per_s, row.wakeups_per_s);
      if (by_thread)
        for (const auto& [name, c] : row.threads)
          std::printf("    thread %-19s %8.2f ms CPU/s %9.1f wakeups/s\n", name.c_str(), c.cpu_ns / 1e6 / seconds,
                      c.runs / seconds);
      cpu += row.cpu_ms_per_s;
      wakeups += row.wakeups_per_s;
    }
    std::printf("  %-28s %8.2f ms CPU/s %9.1f wakeups/s\n", "whole tree", cpu, wakeups);
    totals.emplace_back(cpu, wakeups);
  }
  std::printf("program hidden / bare window: CPU %.2f x, wakeups %.2f x (aim: at most 1 ms and 1 wakeup a second)\n",
              totals[1].first / std::max(totals[0].first, 1e-9), totals[1].second / std::max(totals[0].second, 1e-9));
  std::printf("program's windows up / bare window: private memory %.2f x\n",
              results[1].settled_mib / std::max(results[0].settled_mib, 1e-9));
  return 0;
}
