/*
 * Exercises the executor that starts, reports on and stops the local backend, using a fake backend
 * program copied into a temporary resource tree. The fake writes a report into the executor log:
 * its cwd, arguments, open descriptors, environment, pid and grandchild ids. Each fixture test
 * builds options that point at its own temp directories and a free port, then runs a start. The
 * start is either run inline through start_now or through hand-queued steps. The tests then read
 * the log and files to check the environment, file modes, log rotation and status answers.
 * TearDown stops the executor after every fixture test.
 */
#include "executor/executor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "executor/env_merge.h"
#include "test_support.h"

namespace workers::executor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ask_to_exit;
using testing::file_mode;
using testing::process_gone;
using testing::read_file;
using testing::report_values;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestListener;
using testing::wait_until;
using testing::write_file;

// Used both as the start's probe timeout and for status calls; it is half the production 400ms.
constexpr auto kProbe = 200ms;
// Compared verbatim in ModeChoiceTable; it is the answer when neither the packaged program nor a
// source tree qualifies.
constexpr const char* kNoBundled =
    "this build has no bundled executor and its backend/ source was not found — run from the monorepo in dev";
// Written as the bundled .env.electron by SetUp; a first start copies it unchanged to home/.env.
constexpr const char* kBundledConfig = "# shipped settings\nRPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n";

// A start with each step run where it is handed over, in the calling thread.
Result<uint16_t> start_now(ExecutorState& state, const ExecutorOptions& options) {
  // Both steps run their job immediately, so start_executor has called its callback before it
  // returns.
  const StartSteps at_once{[](Job job) { job(); }, [](Job job) { job(); }};
  std::optional<Result<uint16_t>> answer;
  start_executor(state, options, at_once, [&](Result<uint16_t> port) { answer.emplace(std::move(port)); });
  // An empty optional means the callback never ran, which is reported as a failed start instead of
  // read.
  return answer ? std::move(*answer) : Result<uint16_t>(fail("no answer"));
}

// For "NAME=value" this keeps "NAME"; an entry without '=' stays whole, because substr(0, npos)
// takes everything.
std::vector<std::string> names_of(const std::vector<std::string>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.substr(0, e.find('=')));
  return names;
}

// Each test gets a fresh temp root holding resources/bundled-resources with the fake program, an
// appdata directory the executor fills, a free port and an empty ExecutorState.
class ExecutorTest : public ::testing::Test {
 protected:
  // Also called again per row by FailedStartsAnswerTheirErrorAndHoldNothing after the trees are
  // removed; copy_file with default options fails if the program already exists.
  void SetUp() override {
    fs::create_directories(program.parent_path());
    fs::copy_file(FAKE_BACKEND_PATH, program);
    fs::permissions(program, fs::perms(0755));
    write_file(package / ".env.electron", kBundledConfig);
  }
  // Stopping an empty slot does nothing (see the end of StopEndsTheWholeTreeAndReapsTheChild), so
  // tests that already stopped are unaffected.
  void TearDown() override { stop_executor(state); }

  // Dev mode is off and the source root is empty, so only the packaged program can be chosen;
  // directory lookups are callables so rows can swap in failing ones.
  ExecutorOptions options() {
    ExecutorOptions o;
    o.resource_dir = [this] { return Result<fs::path>(resources); };
    o.app_data_dir = [this] { return Result<fs::path>(app_data); };
    o.port = port;
    o.probe_timeout = kProbe;
    o.dev_mode_allowed = false;
    o.dev_source_root.clear();
    return o;
  }
  Result<uint16_t> start() { return start_now(state, options()); }
  // Answers one of "stopped", "foreign", "starting" or "running", as the StatusTable rows show.
  std::string status() { return executor_status(state, port, kProbe); }

  std::string log() { return read_file(home / "executor.log"); }
  bool log_has(const std::string& text) { return log().find(text) != std::string::npos; }
  // The slot is shared with the executor, so it is read under state.mutex; -1 means no child is
  // held.
  pid_t child_pid() {
    std::lock_guard lock(state.mutex);
    return state.child ? state.child->pid() : -1;
  }
  bool slot_empty() {
    std::lock_guard lock(state.mutex);
    return !state.child.has_value();
  }
  // Starts and waits until the backend has written its report (and listens, unless told not to).
  void start_and_wait(bool listening = true) {
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error();
    // "listening" appears once the backend serves the port; "report-end" only marks the report
    // complete, for backends told not to listen.
    ASSERT_TRUE(wait_until([&] { return log_has(listening ? "listening" : "report-end"); })) << log();
  }

  TempDir root;
  fs::path resources = root.path() / "resources";
  fs::path package = resources / "bundled-resources";
  fs::path program = package / "python-backend" / "main" / "main";
  fs::path app_data = root.path() / "appdata";
  fs::path home = app_data / "executor";
  // Chosen per fixture; StatusTable picks a new one per row so a closed listener's port is not
  // reused.
  uint16_t port = testing::free_port();
  ExecutorState state;
};

TEST(ExecutorConstants, ProductionValues) {
  EXPECT_EQ(EXECUTOR_PORT, 18751);
  EXPECT_EQ(PORT_PROBE_TIMEOUT, 400ms);
  ExecutorOptions defaults;
  EXPECT_EQ(defaults.port, EXECUTOR_PORT);
  EXPECT_EQ(defaults.probe_timeout, PORT_PROBE_TIMEOUT);
  // A default-built options object allows dev mode exactly when the build is a development one.
  EXPECT_EQ(defaults.dev_mode_allowed, dev_build());
  // Only a development build carries the path of the tree it was built from.
  EXPECT_EQ(defaults.dev_source_root.empty(), !dev_build());
  // The managed keys and their order are part of the contract checked here.
  std::vector<std::string_view> managed(MANAGED_ENV_KEYS.begin(), MANAGED_ENV_KEYS.end());
  EXPECT_EQ(managed, (std::vector<std::string_view>{"RPZ_PROXY_URL", "RPZ_DEV_MODE", "TAVIX_CLIENT_ID",
                                                      "TAVIX_OAUTH_URL", "TAVIX_BACKEND_URL", "TAVIX_SUPABASE_URL",
                                                      "TAVIX_SUPABASE_PUBLISHABLE_KEY", "GMAIL_CLIENT_ID",
                                                      "SPOTIFY_CLIENT_ID", "QUORIX_TUNNEL_URL"}));
}

// backend_token returns a reference to one string; eight threads racing on the first call must all
// get the same address.
TEST(BackendToken, TwoVersion4UuidsMadeOnceForAllThreads) {
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> readers;
  for (auto& slot : seen) readers.emplace_back([&slot] { slot = &backend_token(); });
  for (auto& t : readers) t.join();
  const std::string& token = backend_token();
  for (auto* other : seen) EXPECT_EQ(other, &token);

  // Both the shared token and a fresh init_backend_token are 64 lowercase hex characters: two
  // dashless UUIDs. Each half has the version digit '4' at offset 12 and a variant digit from 8,
  // 9, a or b at offset 16.
  for (const std::string& t : {token, init_backend_token()}) {
    ASSERT_EQ(t.size(), 64u);
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << t;
    for (size_t half : {0, 32}) {
      EXPECT_EQ(t[half + 12], '4') << t;
      EXPECT_NE(std::string("89ab").find(t[half + 16]), std::string::npos) << t;
    }
  }
  // Each init call makes a new value; only backend_token is made once.
  EXPECT_NE(init_backend_token(), init_backend_token());
}

TEST_F(ExecutorTest, PackagedStartPreparesHomeAndEnvironment) {
  ::umask(022);
  ScopedEnv inherited("WORKERS_TEST_INHERITED", "kept");
  // An inherited bogus value, to show the executor's BACKEND_PORT replaces it instead of adding a
  // second one.
  ScopedEnv replaced("BACKEND_PORT", "bogus");
  // A descriptor this process forgot to mark close-on-exec must still not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  // A descriptor above standard I/O; the child's fd report must list only 0, 1 and 2.
  ASSERT_GE(leaked, 3);
  start_and_wait();
  ::close(leaked);

  std::string report = log();
  // The packaged program runs in its own directory with no arguments.
  EXPECT_EQ(report_values(report, "cwd"), std::vector<std::string>{program.parent_path().string()});
  EXPECT_TRUE(report_values(report, "arg").empty());
  EXPECT_EQ(report_values(report, "fd"), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_NE(report.find("stderr-line"), std::string::npos) << "standard error goes to the log too";

  // Inherited variables come first, then these ten set by the executor in fixed order; PATH is
  // re-added at the tail with the host's value.
  auto env = report_values(report, "env");
  ASSERT_GE(env.size(), 10u);
  std::vector<std::string> tail(env.end() - 10, env.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      std::string("PATH=") + std::getenv("PATH"),
                      "RPZ_DATA_PATH=" + (home / "data").string(),
                      "RPZ_RESOURCE_DIR=" + package.string(),
                      "RPZ_ENV_FILE=" + (home / ".env").string(),
                      "BACKEND_HOST=127.0.0.1",
                      "BACKEND_PORT=" + std::to_string(port),
                      "RPZ_BACKEND_TOKEN=" + backend_token(),
                      "RPZ_SESSION_FROM_HOST=1",
                      "RPZ_HOST_PID=" + std::to_string(::getpid()),
                      "PYTHONUNBUFFERED=1",
                  }));
  // Overridden names appear once; unrelated inherited ones such as WORKERS_TEST_INHERITED pass
  // through.
  auto names = names_of(env);
  EXPECT_EQ(std::count(names.begin(), names.end(), "BACKEND_PORT"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "PATH"), 1);
  EXPECT_NE(std::find(env.begin(), env.end(), "WORKERS_TEST_INHERITED=kept"), env.end());

  EXPECT_EQ(read_file(home / ".env"), kBundledConfig);
  EXPECT_EQ(file_mode(home), 0700u);
  EXPECT_EQ(file_mode(home / "data"), 0700u);
  EXPECT_EQ(file_mode(home / ".env"), 0600u);
  EXPECT_EQ(file_mode(home / "executor.log"), 0600u);
  // A first start has nothing to rotate.
  EXPECT_FALSE(fs::exists(home / "executor.previous.log"));
  EXPECT_EQ(status(), "running");
}

// With PATH unset here, the child gets no PATH at all rather than an empty or default one.
TEST_F(ExecutorTest, NoPathOfOurOwnMeansNoneForTheChild) {
  ScopedEnv no_path("PATH", nullptr);
  start_and_wait(false);
  auto names = names_of(report_values(log(), "env"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "PATH"), 0);
  EXPECT_EQ(names.back(), "PYTHONUNBUFFERED");
}

// Every combination of a held child (none, alive and silent, alive and listening,
// exited) with the port open or closed.
TEST_F(ExecutorTest, StatusTable) {
  enum class Child { None, Silent, Listening, Exited };
  struct Row {
    Child child;
    bool foreign_listener;
    const char* expected;
  };
  // An exited child is dropped and then counts like no child, so the port alone decides between
  // "stopped" and "foreign"; a held but silent child is "starting".
  const Row rows[] = {
      {Child::None, false, "stopped"},    {Child::None, true, "foreign"},   {Child::Silent, false, "starting"},
      {Child::Listening, false, "running"}, {Child::Exited, false, "stopped"}, {Child::Exited, true, "foreign"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    port = testing::free_port();
    // "never" keeps the fake from listening; only the Listening row lets it open the port. The
    // variable is restored at the end of each row.
    ScopedEnv delay("FAKE_BACKEND_LISTEN_DELAY_MS", row.child == Child::Listening ? nullptr : "never");
    if (row.child != Child::None) start_and_wait(row.child == Child::Listening);
    if (row.child == Child::Exited) {
      pid_t pid = child_pid();
      ::kill(pid, SIGKILL);
      ASSERT_TRUE(wait_until([&] { return process_gone(pid); }));
    }
    std::optional<TestListener> foreign;
    if (row.foreign_listener) foreign.emplace(port);
    EXPECT_EQ(status(), row.expected);
    // After a status call the slot is empty exactly for the rows with no child or an exited one.
    EXPECT_EQ(slot_empty(), row.child == Child::None || row.child == Child::Exited);
    // Stopping between rows makes each row begin with an empty slot.
    stop_executor(state);
  }
}

TEST_F(ExecutorTest, SecondStartWhileRunningStartsNothing) {
  start_and_wait();
  pid_t first = child_pid();
  // A user edit of a managed key between the starts: a second start must not merge.
  write_file(home / ".env", "RPZ_DEV_MODE=true\n");

  auto again = start();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, port);
  // Same pid and no rotated log: the running child was kept and no process was spawned.
  EXPECT_EQ(child_pid(), first);
  EXPECT_FALSE(fs::exists(home / "executor.previous.log"));
  EXPECT_EQ(report_values(log(), "pid"), std::vector<std::string>{std::to_string(first)});
  EXPECT_EQ(read_file(home / ".env"), "RPZ_DEV_MODE=true\n");
}

// The loop hands a start over and goes on: the configuration merge, the log and the
// probes happen in the step off the loop, only the process start and its group record on
// it, the record before anyone hears of the start (a program killed a moment later has
// left it). Starts asked for meanwhile share the answer.
TEST_F(ExecutorTest, AStartDoesItsFileWorkOffTheLoop) {
  std::vector<Job> off_loop, on_loop;
  const StartSteps queued{[&](Job job) { off_loop.push_back(std::move(job)); },
                          [&](Job job) { on_loop.push_back(std::move(job)); }};
  // Moves the queue out before running it, so jobs queued by running jobs land in the emptied
  // vector; returns how many ran.
  auto run = [](std::vector<Job>& jobs) {
    auto taken = std::move(jobs);
    jobs.clear();
    for (auto& job : taken) job();
    return taken.size();
  };
  auto o = options();
  o.record_dir = root.path() / "run";
  std::vector<Result<uint16_t>> answers;
  auto done = [&](Result<uint16_t> port) { answers.push_back(std::move(port)); };

  // Two starts before any step runs queue a single off-loop job; both callbacks are answered only
  // after the on-loop step.
  start_executor(state, o, queued, done);
  start_executor(state, o, queued, done);
  // Nothing on disk until the off-loop job runs.
  EXPECT_FALSE(fs::exists(app_data)) << "file work on the loop";
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(run(off_loop), 1u) << "one start for both callers";
  EXPECT_EQ(read_file(home / ".env"), kBundledConfig);
  EXPECT_TRUE(fs::exists(home / "executor.log"));
  EXPECT_TRUE(slot_empty()) << "the process starts on the loop";
  // The group record appears only with the on-loop step that starts the process.
  EXPECT_FALSE(fs::exists(o.record_dir / kGroupRecordName));
  ASSERT_EQ(run(on_loop), 1u);
  EXPECT_FALSE(slot_empty());
  ASSERT_EQ(answers.size(), 2u);
  // A failed answer compares as 0, which cannot equal the port from free_port.
  for (const auto& answer : answers) EXPECT_EQ(answer.ok() ? *answer : 0, port);
  EXPECT_TRUE(fs::exists(o.record_dir / kGroupRecordName)) << "the record is written with the start, not left to a worker";
  EXPECT_TRUE(off_loop.empty() && on_loop.empty());
  stop_executor(state);

  // A stop while the file work runs: nothing is started, and the start says why.
  answers.clear();
  start_executor(state, o, queued, done);
  run(off_loop);
  // A stop between the two steps: the on-loop job then starts nothing and answers
  // kStoppedWhileStarting.
  stop_executor(state);
  run(on_loop);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].ok());
  EXPECT_EQ(answers[0].error(), kStoppedWhileStarting);
  EXPECT_TRUE(slot_empty());
  // The on-loop job ran without queuing anything new.
  EXPECT_TRUE(off_loop.empty());
}

TEST_F(ExecutorTest, PortHeldByAnotherProcessFailsAndTouchesNothing) {
  TestListener other;
  port = other.port();
  auto started = start();
  ASSERT_FALSE(started.ok());
  // The port probe comes before any file work, so app_data is never created.
  EXPECT_EQ(started.error(), "port " + std::to_string(port) +
                                 " is held by another process — quit it (a stale executor from a force-quit?) and retry");
  EXPECT_FALSE(fs::exists(app_data));
  EXPECT_TRUE(slot_empty());
}

TEST_F(ExecutorTest, BackendThatExitedIsReplacedAndItsLogRotated) {
  start_and_wait();
  pid_t first = child_pid();
  ASSERT_TRUE(ask_to_exit(port));
  // Once the backend exits, is_executor_alive answers false and the slot is left empty.
  ASSERT_TRUE(wait_until([&] { return !is_executor_alive(state); }));
  EXPECT_TRUE(slot_empty());

  start_and_wait();
  pid_t second = child_pid();
  EXPECT_NE(second, first);
  // The second start moved the first run's log to executor.previous.log, which holds only the
  // first pid, and opened a fresh log holding only the second.
  EXPECT_EQ(report_values(read_file(home / "executor.previous.log"), "pid"),
            std::vector<std::string>{std::to_string(first)});
  EXPECT_EQ(report_values(log(), "pid"), std::vector<std::string>{std::to_string(second)});
  EXPECT_EQ(file_mode(home / "executor.previous.log"), 0600u);
}

// The child is reaped here, so the executor can no longer collect its status; it must still count
// as exited, not fail.
TEST_F(ExecutorTest, ChildReapedElsewhereCountsAsExited) {
  ScopedEnv delay("FAKE_BACKEND_LISTEN_DELAY_MS", "never");
  start_and_wait(false);
  pid_t pid = child_pid();
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_FALSE(is_executor_alive(state));
  EXPECT_EQ(status(), "stopped");
  stop_executor(state);
}

TEST_F(ExecutorTest, StopEndsTheWholeTreeAndReapsTheChild) {
  // "group" leaves the grandchild in the child's process group; "setsid" moves it to a session of
  // its own. The stop must end it either way.
  for (const char* how : {"group", "setsid"}) {
    SCOPED_TRACE(how);
    ScopedEnv grandchild("FAKE_BACKEND_GRANDCHILD", how);
    start_and_wait();
    pid_t child = child_pid();
    auto grandchildren = report_values(log(), "grandchild");
    ASSERT_EQ(grandchildren.size(), 1u);
    pid_t descendant = std::stoi(grandchildren[0]);
    ASSERT_FALSE(process_gone(descendant));

    stop_executor(state);
    EXPECT_TRUE(slot_empty());
    // Reaped by the stop itself, so not even a zombie is left.
    EXPECT_NE(::kill(child, 0), 0);
    // The grandchild is not this process's child, so its end is polled for up to five seconds.
    EXPECT_TRUE(wait_until([&] { return process_gone(descendant); }, 5s));
    EXPECT_EQ(status(), "stopped");
  }
  stop_executor(state);  // an empty slot: nothing to do
}

// A run of the program that was killed leaves its backend's group behind; the next start
// ends what of it is still ours before it looks at the port, and nothing else.
TEST_F(ExecutorTest, NextStartEndsTheGroupAKilledRunLeftBehind) {
  const fs::path records = root.path() / "run";
  const fs::path record = records / kGroupRecordName;
  auto with_records = [&] {
    auto o = options();
    o.record_dir = records;
    return o;
  };
  // What a killed program leaves: a running backend no one holds, and its record.
  auto lose_backend = [&](const char* grandchild_how) {
    ScopedEnv grandchild("FAKE_BACKEND_GRANDCHILD", grandchild_how);
    auto started = start_now(state, with_records());
    EXPECT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(wait_until([&] { return log_has("listening"); })) << log();
    auto grandchildren = report_values(log(), "grandchild");
    EXPECT_EQ(grandchildren.size(), 1u);
    std::lock_guard lock(state.mutex);
    state.child.reset();
    return std::pair<pid_t, pid_t>{std::stoi(report_values(log(), "pid").at(0)), std::stoi(grandchildren.at(0))};
  };

  {
    SCOPED_TRACE("leader still running");
    auto [leader, grandchild] = lose_backend("group");
    EXPECT_EQ(file_mode(record), 0600u);
    // The leftover record lets this start end the old group before probing, so the same port is
    // free again and the start succeeds.
    auto started = start_now(state, with_records());
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(process_gone(leader));
    EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }, 5s));
    ::waitpid(leader, nullptr, 0);
    stop_executor(state);
    EXPECT_FALSE(fs::exists(record)) << "a stop removes the record";
  }
  {
    SCOPED_TRACE("leader gone, a member left");
    // The leader is killed and reaped, but the grandchild still belongs to the recorded group, and
    // the next start must end it.
    auto [leader, grandchild] = lose_backend("group");
    ::kill(leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
    ASSERT_TRUE(start_now(state, with_records()).ok());
    EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }, 5s));
    stop_executor(state);
  }
  {
    SCOPED_TRACE("the recorded id names another process now");
    os::SpawnOptions other;
    other.program = "sleep";
    other.args = {"30"};
    other.env = os::current_environment();
    auto stranger = os::spawn(other);
    ASSERT_TRUE(stranger.ok()) << stranger.error();
    auto start_time = os::process_start_time(stranger->pid());
    ASSERT_TRUE(start_time);
    fs::create_directories(records);
    // The record line is "pid start-time host-pid"; a start time one off makes the id match but
    // not the process.
    write_file(record, std::to_string(stranger->pid()) + " " + std::to_string(*start_time + 1) + " " +
                           std::to_string(::getpid()) + "\n");
    ASSERT_TRUE(start_now(state, with_records()).ok());
    // Ending a group is limited to a process whose recorded start time matches.
    EXPECT_EQ(stranger->try_wait(), os::ChildStatus::Running) << "a process that only has the recorded id was ended";
    stranger->kill_tree();
    stranger->wait();
  }
}

TEST_F(ExecutorTest, FailedStartsAnswerTheirErrorAndHoldNothing) {
  struct Row {
    const char* name;
    std::function<void(ExecutorOptions&)> arrange;
    std::string expected;
  };
  const fs::path data = home / "data";
  const Row rows[] = {
      {"no app data directory", [](ExecutorOptions& o) { o.app_data_dir = [] { return Result<fs::path>(fail("gone")); }; },
       "no app data directory: gone"},
      {"data cannot be created", [&](ExecutorOptions&) { write_file(app_data, "a file"); },
       "could not create " + data.string() + ": Not a directory"},
      {"bundled config missing", [&](ExecutorOptions&) { fs::remove(package / ".env.electron"); },
       "the bundled executor config is missing (" + (package / ".env.electron").string() +
           "): No such file or directory"},
      {"log cannot be opened",
       [&](ExecutorOptions&) {
         // A non-empty directory in the previous log's place keeps the log from being moved there,
         // so the open meets the directory at executor.log.
         fs::create_directories(home / "executor.log");
         fs::create_directories(home / "executor.previous.log" / "full");
       },
       "could not open the executor log: Is a directory"},
      // A FIFO or a device in a file's place is refused at once instead of blocking the start.
      {"log is a FIFO",
       [&](ExecutorOptions&) {
         fs::create_directories(home / "executor.previous.log" / "full");
         // A FIFO at the log path, with rotation blocked the same way, must be refused instead of
         // blocking the open.
         ASSERT_EQ(::mkfifo((home / "executor.log").c_str(), 0600), 0);
       },
       "could not open the executor log: not a regular file"},
      {"user config is a FIFO",
       [&](ExecutorOptions&) {
         fs::create_directories(home);
         ASSERT_EQ(::mkfifo((home / ".env").c_str(), 0600), 0);
       },
       "could not read " + (home / ".env").string() + ": not a regular file"},
      {"program cannot run", [&](ExecutorOptions&) { fs::permissions(program, fs::perms(0644)); },
       "could not start the local executor: Permission denied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removing both trees before SetUp lets copy_file run again and gives each row a fresh state.
    fs::remove_all(app_data);
    fs::remove_all(resources);
    SetUp();
    auto o = options();
    row.arrange(o);
    auto started = start_now(state, o);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), row.expected);
    EXPECT_TRUE(slot_empty());
  }
}

// Which program a start runs: the packaged one only when it is a regular file; the
// source tree only in a development build and only when it is complete.
TEST_F(ExecutorTest, ModeChoiceTable) {
  const fs::path project = root.path() / "project";
  const fs::path tree = root.path() / "backend";
  fs::create_directories(project);
  struct Row {
    const char* name;
    bool main_is_directory;
    bool resources_fail;
    bool dev_allowed;
    bool has_rpz, rpz_is_dir, has_main_py;
  };
  // Every row leaves something invalid: the packaged program is a directory or the resource lookup
  // fails, and the source tree is not allowed or lacks a directory rpz or a main.py.
  const Row rows[] = {
      {"main is a directory, release build", true, false, false, true, true, true},
      {"no resource directory, release build", false, true, false, true, true, true},
      {"dev build, rpz missing", true, false, true, false, true, true},
      {"dev build, rpz is a file", true, false, true, true, false, true},
      {"dev build, main.py missing", true, false, true, true, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(tree);
    fs::create_directories(tree);
    if (row.has_rpz) {
      if (row.rpz_is_dir) {
        fs::create_directories(tree / "rpz");
      } else {
        write_file(tree / "rpz", "");
      }
    }
    if (row.has_main_py) write_file(tree / "main.py", "");
    fs::remove_all(program);
    if (row.main_is_directory) {
      fs::create_directories(program);
    } else {
      fs::copy_file(FAKE_BACKEND_PATH, program);
      fs::permissions(program, fs::perms(0755));
    }
    auto o = options();
    // A failing resource lookup leaves only the source tree to try.
    if (row.resources_fail) o.resource_dir = [] { return Result<fs::path>(fail("no resources")); };
    o.dev_mode_allowed = row.dev_allowed;
    // The source tree is the backend directory beside project, as the canonical cwd in
    // DevelopmentStartRunsUvInTheSourceTree shows.
    o.dev_source_root = project;
    auto started = start_now(state, o);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), kNoBundled);
    // The mode is chosen before any file work, so a refused start leaves app_data untouched.
    EXPECT_FALSE(fs::exists(app_data));
  }
}

TEST_F(ExecutorTest, DevelopmentStartRunsUvInTheSourceTree) {
  const fs::path project = root.path() / "project";
  const fs::path tree = root.path() / "backend";
  const fs::path bin = root.path() / "bin";
  fs::create_directories(project);
  fs::create_directories(tree / "rpz");
  write_file(tree / "main.py", "");
  fs::create_directories(bin);
  // A link rather than a script: a shell in between would reorder the environment.
  fs::create_symlink(FAKE_BACKEND_PATH, bin / "uv");
  fs::remove_all(program);
  // The directory at the program path fails the packaged choice and forces the development start.
  fs::create_directories(program);  // a directory named like the program does not count

  // bin goes first on PATH so "uv" resolves to the linked fake backend.
  ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
  const fs::path report_file = root.path() / "report";
  // Development mode writes no executor log, so the fake reports to this file instead.
  ScopedEnv report_to("FAKE_BACKEND_REPORT", report_file.c_str());
  auto o = options();
  o.dev_mode_allowed = true;
  o.dev_source_root = project;
  auto started = start_now(state, o);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(report_file); }));

  std::string report = read_file(report_file);
  // The fake was run as uv with these arguments, listening on the configured port.
  EXPECT_EQ(report_values(report, "arg"),
            (std::vector<std::string>{"run", "uvicorn", "main:app", "--host", "127.0.0.1", "--port",
                                      std::to_string(port)}));
  // Compared against the resolved path, since the tree is reached from project's parent.
  EXPECT_EQ(report_values(report, "cwd"), std::vector<std::string>{fs::canonical(tree).string()});
  auto env = report_values(report, "env");
  ASSERT_GE(env.size(), 8u);
  // Development mode drops the data, resource and env-file entries and adds RPZ_DEV_MODE and
  // RPZ_EXTRA_CORS_ORIGIN before the common tail.
  EXPECT_EQ(names_of({env.end() - 8, env.end()}),
            (std::vector<std::string>{"RPZ_DEV_MODE", "RPZ_EXTRA_CORS_ORIGIN", "BACKEND_HOST", "BACKEND_PORT",
                                      "RPZ_BACKEND_TOKEN", "RPZ_SESSION_FROM_HOST", "RPZ_HOST_PID",
                                      "PYTHONUNBUFFERED"}));
  EXPECT_NE(std::find(env.begin(), env.end(), "RPZ_DEV_MODE=true"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "RPZ_EXTRA_CORS_ORIGIN=http://localhost:5174"), env.end());
  // No data folder, no merge, no log in development mode.
  EXPECT_FALSE(fs::exists(app_data));
  // The fake starts listening at once, so status reaches "running" without a log to wait on.
  EXPECT_TRUE(wait_until([&] { return executor_status(state, port, kProbe) == "running"; }));
}

}  // namespace
}  // namespace workers::executor
