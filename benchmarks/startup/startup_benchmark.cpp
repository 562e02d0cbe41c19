// Start-up of the program beside yardsticks showing the same page (and, when `make release`
// has built it, the program as users get it with its real interface, whose first frame of
// the launch screen is seen on the screen): a bare WebKitGTK window at
// the engine's default settings, the same bare window at the program's engine settings, and
// Chromium's app mode when it is installed ("Chromium not installed: skipped" otherwise).
// For each: time from exec to the page's second animation frame in window `main` (its first
// paint), and the private memory (Private_Dirty) of the whole process tree a second after
// every window painted: the program sets up all four of its windows itself (with its dock
// off, as it first starts, the dock's two windows hold no page; a second line of the release
// program has it on); Chromium gets three more app windows, each a launch handed to the
// running browser.
// One unmeasured round warms the file cache; then medians of --runs rounds (default 5).
// --quick runs each WebKit subject once and only checks that it paints (for CTest).
// Needs a display (xvfb-run -a) and the loopback port 18760.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::read_file;

constexpr uint16_t kPort = 18760;  // the page names it
constexpr auto kPaintTimeout = std::chrono::seconds(60);
// CTest's skip code: the port is held by another run.
constexpr int kSkipped = 77;

struct Sample {
  double first_paint_ms = 0;
  double sign_in_ms = 0;  // the release program: its sign-in button on the screen, the launch screen gone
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

// Answers one connection: the page's files for a browser that loads it over HTTP (Chromium),
// 204 for a paint report. Answers the request line.
std::string answer_one(int fd) {
  std::string request;
  char chunk[2048];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, 2000) != 1) break;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    request.append(chunk, static_cast<std::size_t>(n));
  }
  std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  for (const char* file : {"index.html", "painted.js"}) {
    if (request.rfind(std::string("GET /") + file + " ", 0) != 0) continue;
    const std::string body = read_file(fs::path(PAGE_DIR) / file);
    answer = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
             (std::string(file).ends_with(".js") ? "text/javascript" : "text/html") +
             "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
  }
  (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  close(fd);
  return request.substr(0, request.find("\r\n"));
}

// Serves the listener until the page whose location fragment is `route` (encoded; empty for
// window `main`) reports its paint; gives up when `child` ends first.
std::optional<Clock::time_point> wait_painted(int listen_fd, pid_t child, const std::string& route = "") {
  const auto deadline = Clock::now() + kPaintTimeout;
  const std::string wanted = "GET /painted?route=" + route + " ";
  while (Clock::now() < deadline) {
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) return std::nullopt;
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const auto arrived = Clock::now();
    if (answer_one(fd).rfind(wanted, 0) == 0) return arrived;
  }
  return std::nullopt;
}

// One subject: how to start it, and for a browser whose later windows are separate
// launches, how to open window `n` (1..3) showing the page with fragment "#w<n>".
// `launch_ink`: the program with its real interface, which reports nothing: its first paint
// is seen on the screen instead (see launch_screen_painted). `dock_on`: started with its
// floating dock switched on, so all four of its windows load their pages.
struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::function<std::vector<std::string>(int n)> open_window;
  bool launch_ink = false;
  bool dock_on = false;
};

// The program's identifier names its data folder.
constexpr const char* kIdentifier = "com.tavix.workers";

// The largest mapped top-level window of `pid` (window `main`), or none.
Window main_window_of(Display* x, pid_t pid) {
  Atom wm_pid = XInternAtom(x, "_NET_WM_PID", True);
  if (wm_pid == None) return 0;
  Window root = DefaultRootWindow(x), parent = 0, *children = nullptr, best = 0;
  unsigned count = 0;
  long best_area = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    const bool ours = XGetWindowProperty(x, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                         &after, &data) == Success &&
                      data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data) XFree(data);
    XWindowAttributes a;
    if (!ours || !XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
    if (long area = long{a.width} * a.height; area > best_area) best_area = area, best = children[i];
  }
  if (children) XFree(children);
  return best;
}

// The launch screen's first frame: the product mark's first ink strokes (dark, thin) on its
// light background in the middle of window `main`. Looked for every 2 ms; a window not yet
// drawn (all one colour, black or grey) does not count.
std::optional<Clock::time_point> launch_screen_painted(Display* x, pid_t child) {
  const auto deadline = Clock::now() + kPaintTimeout;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window may go between calls
  while (Clock::now() < deadline) {
    if (waitpid(child, nullptr, WNOHANG) == child) return std::nullopt;
    for (pid_t pid : {child}) {
      Window main = main_window_of(x, pid);
      XWindowAttributes a;
      if (!main || !XGetWindowAttributes(x, main, &a) || a.width < 200 || a.height < 200) continue;
      const int side = 168;
      XImage* image = XGetImage(x, main, (a.width - side) / 2, (a.height - side) / 2, side, side, AllPlanes, ZPixmap);
      if (!image) continue;
      int dark = 0, light = 0;
      for (int py = 0; py < side; ++py)
        for (int px = 0; px < side; ++px) {
          const unsigned long p = XGetPixel(image, px, py);
          const int sum = static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
          if (sum < 3 * 96) ++dark;
          else if (sum > 3 * 240) ++light;
        }
      XDestroyImage(image);
      if (dark > 0 && light > side * side / 2) return Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// The sign-in page's button, seen once the launch screen has left: a band below the middle of
// `main` holding at least ten rows of accent colour ("#00c7cb") 150 pixels wide or more, the
// same in two looks 30 ms apart (the launch screen's zoom through the eye passes by quicker).
std::optional<Clock::time_point> sign_in_shown(Display* x, pid_t child) {
  const auto deadline = Clock::now() + kPaintTimeout;
  std::optional<Clock::time_point> first_seen;
  while (Clock::now() < deadline) {
    if (waitpid(child, nullptr, WNOHANG) == child) return std::nullopt;
    Window main = main_window_of(x, child);
    XWindowAttributes a;
    bool seen = false;
    if (main && XGetWindowAttributes(x, main, &a) && a.width >= 400 && a.height >= 400) {
      const int w = 400, h = 160;
      if (XImage* image = XGetImage(x, main, (a.width - w) / 2, a.height / 2 + 40, w, h, AllPlanes, ZPixmap)) {
        int rows = 0;
        for (int py = 0; py < h; ++py) {
          int accent = 0;
          for (int px = 0; px < w; ++px) {
            const unsigned long p = XGetPixel(image, px, py);
            const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (r < 40 && std::abs(g - 199) < 30 && std::abs(b - 203) < 30) ++accent;
          }
          if (accent >= 150) ++rows;
        }
        XDestroyImage(image);
        seen = rows >= 10;
      }
    }
    if (!seen) {
      first_seen.reset();
    } else if (!first_seen) {
      first_seen = Clock::now();
    } else if (Clock::now() - *first_seen >= std::chrono::milliseconds(30)) {
      return first_seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(first_seen ? 10 : 2));
  }
  return std::nullopt;
}

std::optional<Sample> measure(Display* x, int listen_fd, const Subject& subject, const fs::path& scratch) {
  fs::remove_all(scratch);
  // STARTUP_BENCHMARK_VERBOSE keeps the children's error output.
  const auto env_text = bench::environment_text(bench::private_session(scratch, std::getenv("DISPLAY")));
  if (subject.dock_on) {
    fs::create_directories(scratch / "data" / kIdentifier);
    std::ofstream(scratch / "data" / kIdentifier / "floating-workers.json") << "true";
  }
  const char* verbose = "STARTUP_BENCHMARK_VERBOSE";

  const auto started = Clock::now();
  const pid_t child = bench::spawn(subject.argv, env_text, verbose);
  auto painted = subject.launch_ink ? launch_screen_painted(x, child) : wait_painted(listen_fd, child);
  std::optional<Sample> sample;
  if (painted && subject.open_window) {
    for (int n = 1; n <= 3 && painted; ++n) {
      // The launch hands its window to the running browser and ends.
      pid_t opener = bench::spawn(subject.open_window(n), env_text, verbose);
      if (!wait_painted(listen_fd, child, "%23w" + std::to_string(n))) painted.reset();
      kill(-opener, SIGKILL);
      waitpid(opener, nullptr, 0);
    }
  }
  std::optional<Clock::time_point> sign_in;
  if (painted && subject.launch_ink && !(sign_in = sign_in_shown(x, child))) painted.reset();
  if (painted) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Sample s;
    if (sign_in) s.sign_in_ms = std::chrono::duration<double, std::milli>(*sign_in - started).count();
    s.first_paint_ms = std::chrono::duration<double, std::milli>(*painted - started).count();
    const auto pids = bench::tree(child);
    for (pid_t pid : pids) s.private_mib += bench::private_dirty_kib(pid) / 1024.0;
    s.processes = pids.size();
    sample = s;
  }
  const auto pids = bench::tree(child);
  kill(-child, SIGTERM);
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (int i = 0; i < 30 && waitpid(child, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (pid_t pid : pids) kill(pid, SIGKILL);
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  fs::remove_all(scratch);
  return sample;
}

std::optional<std::string> find_chromium() {
  if (const char* chosen = std::getenv("STARTUP_BENCHMARK_CHROMIUM")) return std::string(chosen);
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((fs::path(dir) / "chromium").c_str(), X_OK) == 0) return (fs::path(dir) / "chromium").string();
  return std::nullopt;
}

// Chromium's app mode on the same page served over loopback HTTP, at its own default engine
// settings. The flags keep it on this machine (no background traffic, every name but the
// loopback address unresolvable, anything else sent to a dead proxy) and skip first-run
// screens; none of them changes how a page is drawn.
std::vector<std::string> chromium_argv(const std::string& binary, const fs::path& profile, const std::string& url) {
  std::vector<std::string> argv = {binary,
                                   "--app=" + url,
                                   "--user-data-dir=" + profile.string(),
                                   "--window-size=1280,860",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-pings",
                                   "--password-store=basic",
                                   "--proxy-server=127.0.0.1:9",
                                   "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
  // Its sandbox refuses to run as root.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  return argv;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int runs = 5;
  std::string release = RELEASE_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") quick = true;
    else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--release" && i + 1 < argc) release = argv[++i];
    else {
      std::fprintf(stderr, "usage: startup_benchmark [--runs N] [--release PATH] [--quick]\n");
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "startup_benchmark needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  int listen_fd = listen_loopback();
  if (listen_fd < 0) {
    std::fprintf(stderr, "startup_benchmark: port %u on 127.0.0.1 is taken\n", unsigned{kPort});
    return kSkipped;
  }
  char scratch_template[] = "/tmp/startup-benchmark-XXXXXX";
  if (!mkdtemp(scratch_template)) return 1;
  const fs::path scratch = scratch_template;

  std::vector<Subject> subjects = {
      {"bare window, default settings", {BARE_PATH, PAGE_DIR, "default"}, {}},
      {"bare window, program's settings", {BARE_PATH, PAGE_DIR, "program"}, {}},
      {"program with a test page, 4 windows", {PROGRAM_PATH}, {}},
  };
  // The program as users get it (`make release`), with its real interface.
  Display* x = XOpenDisplay(nullptr);
  const bool with_release = !quick && x && access(release.c_str(), X_OK) == 0;
  if (with_release) {
    subjects.push_back({"release program: launch screen", {release}, {}, true});
    subjects.push_back({"the same with the dock on", {release}, {}, true, true});
  }
  const auto chromium = quick ? std::nullopt : find_chromium();
  if (chromium) {
    const std::string page = "http://127.0.0.1:" + std::to_string(kPort) + "/index.html";
    const fs::path profile = scratch / "subject" / "home" / "profile";
    subjects.push_back({"Chromium app mode, 4 windows", chromium_argv(*chromium, profile, page),
                        [=](int n) { return chromium_argv(*chromium, profile, page + "#w" + std::to_string(n)); }});
  }

  const std::string load_before = bench::load_average();
  // The first round warms the file cache and is not counted.
  std::vector<std::vector<Sample>> samples(subjects.size());
  for (int round = quick ? 1 : 0; round <= (quick ? 1 : runs); ++round) {
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      auto sample = measure(x, listen_fd, subjects[i], scratch / "subject");
      if (!sample) {
        std::fprintf(stderr, "startup_benchmark: %s never painted (STARTUP_BENCHMARK_VERBOSE=1 shows why)\n",
                     subjects[i].name.c_str());
        fs::remove_all(scratch);
        return 1;
      }
      if (round > 0) samples[i].push_back(*sample);
    }
  }
  fs::remove_all(scratch);
  close(listen_fd);

  struct Figure {
    double paint, mib;
    std::size_t processes;
    double sign_in;
  };
  std::vector<Figure> figures;
  for (const auto& list : samples) {
    std::vector<double> paint, mib, sign_in;
    for (const auto& s : list) {
      paint.push_back(s.first_paint_ms);
      mib.push_back(s.private_mib);
      sign_in.push_back(s.sign_in_ms);
    }
    figures.push_back({median(paint), median(mib), list.back().processes, median(sign_in)});
  }
  std::printf("exec to the first paint of main, and private memory (Private_Dirty) of the process tree a second\n"
              "after every window painted; %s; load average %s before, %s after\n",
              quick ? "one cold run (--quick)" : ("medians of " + std::to_string(runs) + " runs after one warm-up").c_str(),
              load_before.c_str(), bench::load_average().c_str());
  std::printf("%-34s %11s %16s %10s %10s %10s\n", "", "first paint", "private memory", "processes", "paint/bare",
              "memory/bare");
  for (std::size_t i = 0; i < subjects.size(); ++i)
    std::printf("%-34s %8.0f ms %12.1f MiB %10zu %10.2f %10.2f\n", subjects[i].name.c_str(), figures[i].paint,
                figures[i].mib, figures[i].processes, figures[i].paint / figures[0].paint, figures[i].mib / figures[0].mib);
  std::printf("the limit is the bare window at the program's settings; against it:\n");
  for (std::size_t i = 2; i < subjects.size(); ++i)
    std::printf("  %-34s first paint %.2f x, private memory %.2f x\n", subjects[i].name.c_str(),
                figures[i].paint / figures[1].paint, figures[i].mib / figures[1].mib);
  for (std::size_t i = 2; i < subjects.size(); ++i)
    if (subjects[i].launch_ink)
      std::printf("  %-34s sign-in button shown, launch screen gone: %.0f ms, %.2f x the limit's first paint\n",
                  subjects[i].name.c_str(), figures[i].sign_in, figures[i].sign_in / figures[1].paint);
  if (!quick && !with_release)
    std::printf("release program not found at %s (make release): skipped\n", release.c_str());
  if (!chromium && !quick) std::printf("Chromium not installed: skipped\n");
  return 0;
}
