#include "os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

extern char** environ;

namespace workers::os {
namespace {

std::string error_text(int err) { return std::generic_category().message(err); }

// Called through syscall(): the C library's own declarations of these are not usable from C++ here.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U)); }

// The PATH search a shell would do, made before fork so the child only calls execve.
// Empty entries (the current folder) are skipped: a program is never picked up from
// wherever this process happens to run.
std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Points `target` (0..2) at `fd`, clearing close-on-exec when they are already the same.
bool redirect(int fd, int target) {
  if (fd < 0) return true;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  while (::dup2(fd, target) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

[[noreturn]] void child_fail(int report_fd, int err) {
  while (::write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void run_child(pid_t parent, int report_fd, const char* program, char* const* argv, char* const* envp,
                            const char* cwd, int stdout_fd, int stderr_fd, int max_fd) {
  // SIGTERM rather than SIGKILL: a launcher that runs the real server as its own child
  // passes SIGTERM on, so its whole tree goes; SIGKILL would orphan the server, port and all.
  // The signal comes when the spawning thread ends; if the parent is already gone it
  // will never come, so stop here instead of running unsupervised.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) child_fail(report_fd, errno);
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) child_fail(report_fd, errno);

  // What this process ignores or handles must not leak into the program: an ignored
  // SIGTERM would survive exec and keep the signal above from ever ending it. Every
  // signal is still blocked here (the parent blocked them around fork), so none of the
  // parent's handlers can run in this copy of it before the reset.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!redirect(stdout_fd, STDOUT_FILENO) || !redirect(stderr_fd, STDERR_FILENO)) child_fail(report_fd, errno);
  if (cwd && ::chdir(cwd) != 0) child_fail(report_fd, errno);

  // Every descriptor above the standard three goes at exec; the report pipe (already
  // close-on-exec) stays usable until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd) {
      if (fd != report_fd) ::close(fd);
    }
  }
  ::execve(program, argv, envp);
  child_fail(report_fd, errno);
}

std::string read_small_file(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

struct ProcEntry {
  char state = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  uint64_t start_time = 0;
};

std::optional<ProcEntry> read_proc_stat(const std::string& pid) {
  std::string line = read_small_file("/proc/" + pid + "/stat");
  // The command name is in parentheses and may itself hold ") ": the fields follow
  // the last one, starting with the third.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  ProcEntry e;
  if (!(fields >> e.state >> e.ppid >> e.pgrp)) return std::nullopt;
  std::string skip;
  for (int field = 6; field < 22; ++field) fields >> skip;  // session .. itrealvalue
  if (!(fields >> e.start_time)) return std::nullopt;
  return e;
}

// A snapshot of every process's parent, group and start, read from /proc.
std::map<pid_t, ProcEntry> process_table() {
  std::map<pid_t, ProcEntry> table;
  DIR* dir = ::opendir("/proc");
  if (!dir) return table;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto e = read_proc_stat(entry->d_name)) table.emplace(static_cast<pid_t>(pid), *e);
  }
  ::closedir(dir);
  return table;
}

bool owned_by_us(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

bool environment_holds(pid_t pid, const std::string& entry) {
  std::string env = read_small_file("/proc/" + std::to_string(pid) + "/environ");
  size_t at = 0;
  while (at < env.size()) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (env.compare(at, end - at, entry) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Freezes `roots`, the members of `group` that `member` accepts and every descendant
// of those: a stopped process cannot start new ones, and a descendant can only be found
// through its parent while that parent is still alive. Repeats until a pass finds
// nobody new; answers everything frozen (this process never among them).
std::set<pid_t> freeze_tree(const std::set<pid_t>& roots, pid_t group,
                            const std::function<bool(pid_t, const ProcEntry&)>& member) {
  const pid_t self = ::getpid();
  std::set<pid_t> tree;
  for (int pass = 0; pass < 16; ++pass) {
    auto table = process_table();
    std::set<pid_t> found = roots;
    for (const auto& [pid, entry] : table) {
      if (entry.pgrp == group && member(pid, entry)) found.insert(pid);
    }
    bool grew = true;
    while (grew) {
      grew = false;
      for (const auto& [pid, entry] : table) {
        if (found.count(entry.ppid) && found.insert(pid).second) grew = true;
      }
    }
    found.erase(self);
    bool fresh = false;
    for (pid_t pid : found) {
      if (tree.insert(pid).second) {
        fresh = true;
        ::kill(pid, SIGSTOP);
      }
    }
    if (!fresh) break;
  }
  return tree;
}

}  // namespace

std::vector<EnvVar> current_environment() {
  std::vector<EnvVar> vars;
  for (char** p = environ; p && *p; ++p) {
    std::string_view entry(*p);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return vars;
}

std::vector<EnvVar> with_env_additions(std::vector<EnvVar> base, const std::vector<EnvVar>& additions) {
  std::erase_if(base, [&](const EnvVar& var) {
    for (const auto& add : additions) {
      if (add.first == var.first) return true;
    }
    return false;
  });
  base.insert(base.end(), additions.begin(), additions.end());
  return base;
}

Result<ChildProcess> spawn(const SpawnOptions& options) {
  auto program = find_program(options.program);
  if (!program) return fail(error_text(ENOENT));

  // Everything the child needs is built here: after fork it may not allocate.
  std::vector<std::string> arg_strings;
  arg_strings.push_back(options.program);
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string cwd = options.cwd.string();
  rlimit limit{};
  int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                   : 1024;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(error_text(errno));
  pid_t parent = ::getpid();
  sigset_t all, old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pid_t pid = ::fork();
  int fork_errno = errno;
  if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return fail(error_text(fork_errno));
  }
  if (pid == 0) {
    ::close(report[0]);
    run_child(parent, report[1], program->c_str(), argv.data(), envp.data(), cwd.empty() ? nullptr : cwd.c_str(),
              options.stdout_fd, options.stderr_fd, max_fd);
  }
  ::close(report[1]);
  // Set from both sides so the group exists before either of us goes on; the child
  // may already have exec'd, which makes this fail harmlessly.
  ::setpgid(pid, pid);

  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  int read_errno = errno;
  ::close(report[0]);

  if (got != 0) {
    // The exec failed (the child exits right after telling us), or we cannot tell:
    // the child is still unreaped, so its id is safe to signal.
    int err = got == static_cast<ssize_t>(sizeof child_errno) ? child_errno : (got < 0 ? read_errno : EIO);
    if (got != static_cast<ssize_t>(sizeof child_errno)) ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(error_text(err));
  }

  // The child is ours and unreaped, so its id cannot have been reused yet.
  int pidfd = pidfd_open(pid);
  return ChildProcess(pid, pidfd);
}

std::optional<uint64_t> process_start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto entry = read_proc_stat(std::to_string(pid));
  if (!entry) return std::nullopt;
  return entry->start_time;
}

size_t end_leftover_group(const LeftoverGroup& leftover, std::chrono::milliseconds wait_gone) {
  const pid_t group = leftover.group;
  if (group <= 1 || group == ::getpgrp()) return 0;

  // The leader is only trusted while it is the very process that was recorded: a
  // handle on it pins it, and its start time, read after, tells a reused id apart.
  int leader_fd = pidfd_open(group);
  bool leader_ours = false;
  if (leader_fd >= 0) {
    auto entry = read_proc_stat(std::to_string(group));
    leader_ours = entry && entry->start_time == leftover.leader_start && entry->pgrp == group &&
                  entry->state != 'Z' && owned_by_us(group);
    if (!leader_ours) {
      ::close(leader_fd);
      leader_fd = -1;
    }
  }
  // Without its leader the group's id still cannot be handed out again while members
  // remain, but a member is taken only when it also carries our mark.
  auto member = [&](pid_t pid, const ProcEntry&) {
    return owned_by_us(pid) && (leader_ours || environment_holds(pid, leftover.env_marker));
  };
  if (leader_ours) {
    pidfd_send_signal(leader_fd, SIGSTOP);
    ::kill(-group, SIGSTOP);
  }
  std::set<pid_t> tree = freeze_tree(leader_ours ? std::set<pid_t>{group} : std::set<pid_t>{}, group, member);
  if (leader_ours) {
    ::kill(-group, SIGKILL);
    pidfd_send_signal(leader_fd, SIGKILL);
    ::close(leader_fd);
  }
  for (pid_t pid : tree) ::kill(pid, SIGKILL);

  // They are not our children, so nothing to reap: wait until each has gone (a zombie
  // holds no port or file any more).
  auto deadline = std::chrono::steady_clock::now() + wait_gone;
  for (pid_t pid : tree) {
    while (std::chrono::steady_clock::now() < deadline) {
      auto entry = read_proc_stat(std::to_string(pid));
      if (!entry || entry->state == 'Z' || entry->state == 'X') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return tree.size();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_handle();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

ChildProcess::~ChildProcess() { close_handle(); }

void ChildProcess::close_handle() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

ChildStatus ChildProcess::try_wait() {
  if (reaped_) return ChildStatus::Exited;
  siginfo_t info{};
  int rc = pidfd_ >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG)
                       : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
  if (rc != 0) {
    // Someone else reaped it: it has exited all the same.
    if (errno == ECHILD) {
      reaped_ = true;
      return ChildStatus::Exited;
    }
    return ChildStatus::Unknown;
  }
  if (info.si_pid == 0) return ChildStatus::Running;
  reaped_ = true;
  return ChildStatus::Exited;
}

void ChildProcess::kill_tree() {
  if (reaped_ || pid_ <= 0) return;
  // Reaped by someone else: its id, and so its group id, may already name an unrelated
  // process, so nothing is signalled.
  siginfo_t info{};
  int rc = pidfd_ >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT)
                       : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (rc != 0 && errno == ECHILD) {
    reaped_ = true;
    return;
  }
  const pid_t own_group = ::getpgrp();
  const pid_t group = pid_;

  auto signal_child = [&](int sig) {
    if (pidfd_ >= 0) {
      pidfd_send_signal(pidfd_, sig);
    } else {
      ::kill(pid_, sig);
    }
  };
  auto signal_group = [&](int sig) {
    if (group != own_group) ::kill(-group, sig);
  };

  signal_child(SIGSTOP);
  signal_group(SIGSTOP);
  std::set<pid_t> tree = freeze_tree({pid_}, group, [](pid_t, const ProcEntry&) { return true; });
  tree.erase(pid_);

  signal_group(SIGKILL);
  for (pid_t pid : tree) ::kill(pid, SIGKILL);
  signal_child(SIGKILL);
}

void ChildProcess::wait() {
  if (reaped_) return;
  siginfo_t info{};
  while (true) {
    int rc = pidfd_ >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED)
                         : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    if (rc == 0 || errno != EINTR) break;
  }
  reaped_ = true;
}

}  // namespace workers::os
