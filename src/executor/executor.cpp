#include "executor/executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "executor/env_merge.h"
#include "os/atomic_file.h"
#include "os/net.h"

namespace workers::executor {
namespace {

namespace fs = std::filesystem;

// The resolver's folders are absolute already; a relative one is taken from the current folder.
fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  auto absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

constexpr const char* kNoBundledExecutor =
    "this build has no bundled executor and its backend/ source was not found — run from the monorepo in dev";

// Carries this program's id to the backend, and so marks every process of the backend.
constexpr const char* kHostPidVar = "RPZ_HOST_PID";

std::string error_text(int err) { return std::generic_category().message(err); }

// Like create_directories, but what it creates is owner-only: the backend home holds
// the user's configuration and logs. Folders that already exist are left as they are.
Status create_private_dirs(const fs::path& path) {
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err != EEXIST) return fail(error_text(err));
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return fail(error_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail(error_text(ENOTDIR));
  }
  return {};
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Everything a start prepared off the loop: the process to start and its log.
struct Launch {
  os::SpawnOptions spawn;
  Fd out, err;  // the log, kept open until the process has started
};

// The log, emptied, only when it is a regular file of its own: a FIFO or a device in
// its place would block the open or the backend's every write, and a link could send
// the backend's output elsewhere.
Result<int> open_log(const fs::path& log) {
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600);
  // What answers "no such device" here is a FIFO without a reader or a socket.
  if (fd < 0) return fail(errno == ENXIO ? "not a regular file" : error_text(errno));
  Fd guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (::ftruncate(fd, 0) != 0) return fail(error_text(errno));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(error_text(errno));
  guard.fd = -1;
  return fd;
}

std::vector<os::EnvVar> common_additions(uint16_t port) {
  return {
      {"BACKEND_HOST", "127.0.0.1"},
      {"BACKEND_PORT", std::to_string(port)},
      {"RPZ_BACKEND_TOKEN", backend_token()},
      {"RPZ_SESSION_FROM_HOST", "1"},
      {kHostPidVar, std::to_string(::getpid())},
      {"PYTHONUNBUFFERED", "1"},
  };
}

// The record: "<group> <leader start time> <program's pid>". The program's pid is the
// mark every process of that backend inherits (kHostPidVar), found again without its leader.
std::optional<os::LeftoverGroup> read_group_record(const fs::path& file) {
  Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY)};
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  char buffer[128] = {};
  ssize_t got = ::read(fd.fd, buffer, sizeof buffer - 1);
  if (got <= 0) return std::nullopt;
  long long group = 0, host = 0;
  unsigned long long start = 0;
  char end = 0;
  if (std::sscanf(buffer, "%lld %llu %lld%c", &group, &start, &host, &end) != 4 || end != '\n') return std::nullopt;
  if (group <= 1 || host <= 0 || group > INT32_MAX || host > INT32_MAX) return std::nullopt;
  return os::LeftoverGroup{static_cast<pid_t>(group), start, std::string(kHostPidVar) + "=" + std::to_string(host)};
}

void end_leftover_backend(const ExecutorOptions& options) {
  if (options.record_dir.empty()) return;
  const fs::path file = options.record_dir / kGroupRecordName;
  if (auto leftover = read_group_record(file)) (void)os::end_leftover_group(*leftover, options.leftover_wait);
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Best effort: without a record the program still works; only a crash leaves the
// backend to the next start's port check. Written on the loop right after the start, so
// a program killed a moment later has left it: handed to a worker (which also runs the
// start-up's other jobs), it could come after the backend had started its children. It is a
// few bytes and is not forced to disk (a killed program's writes survive it; a machine
// that loses power loses the backend too), so the loop never waits on the disk. A record
// that a stop on another thread came too early to remove names a group that is gone,
// which the next start finds out before it ends anything.
void record_group(const fs::path& dir, pid_t pid) {
  auto start = os::process_start_time(pid);
  if (!start || !create_private_dirs(dir)) return;
  std::string text = std::to_string(pid) + " " + std::to_string(*start) + " " + std::to_string(::getpid()) + "\n";
  os::AtomicWriteOptions unsynced;
  unsynced.sync = false;
  (void)os::write_file_atomic(dir / kGroupRecordName, text, unsynced);
}

Result<Launch> prepare_packaged(const ExecutorOptions& options, const fs::path& package_dir, const fs::path& program) {
  Result<fs::path> data_root = options.app_data_dir ? options.app_data_dir() : fail("no resolver");
  if (!data_root) return fail("no app data directory: " + data_root.error());
  const fs::path home = absolute_path(*data_root) / "executor";
  const fs::path data = home / "data";
  const fs::path user_env = home / ".env";

  if (auto made = create_private_dirs(data); !made) return fail("could not create " + data.string() + ": " + made.error());
  if (auto merged = merge_env_file(package_dir / ".env.electron", user_env); !merged) return std::move(merged).take_error();

  const fs::path log = home / "executor.log";
  // A missing log at the first start is the usual case, so failures are ignored.
  std::error_code ignored;
  fs::rename(log, home / "executor.previous.log", ignored);

  auto opened = open_log(log);
  if (!opened) return fail("could not open the executor log: " + opened.error());
  Launch launch;
  launch.out = Fd(*opened);
  launch.err = Fd(::fcntl(launch.out.fd, F_DUPFD_CLOEXEC, 0));
  if (launch.err.fd < 0) return fail(error_text(errno));

  std::vector<os::EnvVar> additions;
  // Without a PATH of our own the child gets none either, rather than an empty one
  // that would leave it unable to find any program.
  if (const char* path = std::getenv("PATH")) additions.emplace_back("PATH", path);
  additions.emplace_back("RPZ_DATA_PATH", data.string());
  additions.emplace_back("RPZ_RESOURCE_DIR", package_dir.string());
  additions.emplace_back("RPZ_ENV_FILE", user_env.string());
  auto common = common_additions(options.port);
  additions.insert(additions.end(), common.begin(), common.end());

  os::SpawnOptions& spawn = launch.spawn;
  spawn.program = program.string();
  spawn.env = os::with_env_additions(os::current_environment(), additions);
  spawn.cwd = program.parent_path();
  spawn.stdout_fd = launch.out.fd;
  spawn.stderr_fd = launch.err.fd;
  return launch;
}

Result<Launch> prepare_development(const ExecutorOptions& options) {
  // A release build must never run a program out of a folder named at build time.
  if (!options.dev_mode_allowed || options.dev_source_root.empty()) return fail(kNoBundledExecutor);
  // Joined as components, not normalised: the project folder may itself be a link.
  const fs::path tree = options.dev_source_root / ".." / "backend";
  std::error_code ec;
  if (!fs::is_directory(tree / "rpz", ec) || !fs::is_regular_file(tree / "main.py", ec)) {
    return fail(kNoBundledExecutor);
  }

  std::vector<os::EnvVar> additions = {
      {"RPZ_DEV_MODE", "true"},
      {"RPZ_EXTRA_CORS_ORIGIN", "http://localhost:5174"},
  };
  auto common = common_additions(options.port);
  additions.insert(additions.end(), common.begin(), common.end());

  Launch launch;
  os::SpawnOptions& spawn = launch.spawn;
  spawn.program = "uv";
  spawn.args = {"run", "uvicorn", "main:app", "--host", "127.0.0.1", "--port", std::to_string(options.port)};
  spawn.env = os::with_env_additions(os::current_environment(), additions);
  spawn.cwd = tree;
  return launch;
}

// Everything before the process start: blocking file work, waits and probes.
Result<Launch> prepare_launch(const ExecutorOptions& options) {
  end_leftover_backend(options);

  if (os::probe_loopback(options.port, options.probe_timeout)) {
    return fail("port " + std::to_string(options.port) +
                " is held by another process — quit it (a stale executor from a force-quit?) and retry");
  }

  if (options.resource_dir) {
    if (auto resources = options.resource_dir()) {
      const fs::path package_dir = absolute_path(*resources) / "bundled-resources";
      const fs::path program = package_dir / "python-backend" / "main" / "main";
      std::error_code ec;
      if (fs::is_regular_file(program, ec)) return prepare_packaged(options, package_dir, program);
    }
  }
  return prepare_development(options);
}

// On the main thread: starts the prepared process unless a stop came meanwhile, and
// answers every caller waiting for this start.
void finish_start(ExecutorState& state, const ExecutorOptions& options, Result<Launch> prepared) {
  Result<uint16_t> answer = options.port;
  std::optional<pid_t> started;
  {
    std::unique_lock lock(state.mutex);
    if (!prepared) {
      answer = fail(prepared.error());
    } else if (state.stopped_while_starting) {
      answer = fail(kStoppedWhileStarting);
    } else {
      lock.unlock();
      auto child = os::spawn(prepared->spawn);
      lock.lock();
      if (!child) {
        answer = fail("could not start the local executor: " + child.error());
      } else {
        started = child->pid();
        // A child still held here is only released, never ended: this start owns the new one.
        state.child = std::move(child).value();
        state.group_record = options.record_dir.empty() ? fs::path() : options.record_dir / kGroupRecordName;
      }
    }
  }
  if (started && !options.record_dir.empty()) record_group(options.record_dir, *started);
  // Our two log descriptors close either way: only the child keeps the log open.
  if (prepared) prepared = fail("");
  std::vector<StartDone> waiting;
  {
    std::lock_guard lock(state.mutex);
    waiting.swap(state.waiting);
    state.starting = false;
  }
  for (auto& done : waiting) done(answer);
}

}  // namespace

bool dev_build() {
#ifdef WORKERS_DEV_BUILD
  return true;
#else
  return false;
#endif
}

std::filesystem::path default_dev_source_root() {
#ifdef WORKERS_DEV_SOURCE_ROOT
  return WORKERS_DEV_SOURCE_ROOT;
#else
  return {};
#endif
}

void start_executor(ExecutorState& state, const ExecutorOptions& options, const StartSteps& steps, StartDone done) {
  if (is_executor_alive(state)) return done(options.port);
  {
    std::lock_guard lock(state.mutex);
    state.waiting.push_back(std::move(done));
    if (state.starting) return;
    state.starting = true;
    state.stopped_while_starting = false;
  }
  steps.off_loop([&state, options, steps] {
    auto prepared = std::make_shared<Result<Launch>>(prepare_launch(options));
    steps.on_loop([&state, options, prepared] { finish_start(state, options, std::move(*prepared)); });
  });
}

void stop_executor(ExecutorState& state) {
  std::optional<os::ChildProcess> child;
  fs::path record;
  {
    std::lock_guard lock(state.mutex);
    if (state.starting) state.stopped_while_starting = true;
    child.swap(state.child);
    record.swap(state.group_record);
  }
  if (!child) return;
  child->kill_tree();
  child->wait();
  std::error_code ignored;
  if (!record.empty()) fs::remove(record, ignored);
}

std::filesystem::path default_record_dir(const std::string& identifier, const std::filesystem::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && !identifier.empty()) return fs::path(runtime) / identifier;
  return fallback;
}

std::string executor_status(ExecutorState& state) { return executor_status(state, EXECUTOR_PORT, PORT_PROBE_TIMEOUT); }

std::string executor_status(ExecutorState& state, uint16_t port, std::chrono::milliseconds probe_timeout) {
  bool alive = is_executor_alive(state);
  bool answers = os::probe_loopback(port, probe_timeout);
  if (alive) return answers ? "running" : "starting";
  return answers ? "foreign" : "stopped";
}

bool is_executor_alive(ExecutorState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.child) return false;
  // A failed query keeps the child: better reported alive than lost while it runs.
  if (state.child->try_wait() != os::ChildStatus::Exited) return true;
  state.child.reset();
  return false;
}

}  // namespace workers::executor
