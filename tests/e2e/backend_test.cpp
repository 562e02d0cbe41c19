// The real program with a packaged local backend: the fake backend of tests/fixtures installed
// where the program looks for it, on the program's fixed port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "product.h"
#include "webdriver.h"

namespace e2e {
namespace {

using gtk_test::Child;

constexpr const char* kIdentifier = "com.tavix.workers";
constexpr uint16_t kBackendPort = 18751;
constexpr const char* kInvoke = R"JS(
  const done = arguments[arguments.length - 1];
  window.__WORKERS__.invoke(arguments[0], arguments[1] || {}).then((v) => done({ok: v}), (e) => done({error: e}));
)JS";

bool port_taken(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool taken = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return taken;
}


class LocalBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A backend of an earlier test may still be on its way out.
    if (!eventually([] { return !port_taken(kBackendPort); }, 10s))
      GTEST_SKIP() << "port " << kBackendPort << " is held by another process; these checks need it free";
    // The program finds its resources beside itself: a copy of it in a folder of the test's
    // own, with the fake backend installed as the packaged one.
    namespace fs = std::filesystem;
    fs::create_directories(backend_dir());
    fs::copy_file(PROGRAM_PATH, program());
    fs::copy_file(FAKE_BACKEND_PATH, backend_dir() / "main");
    gtk_test::write_file(resources() / ".env.electron", "WORKERS_E2E=1\n");
  }

  void TearDown() override {
    // Whatever the outcome, nothing of ours keeps the port.
    for (pid_t pid : {backend_pid_, grandchild_pid_})
      if (pid > 0 && !process_gone(pid)) kill(pid, SIGKILL);
  }

  std::filesystem::path program() const { return dir_ / "app" / "workers"; }
  std::filesystem::path resources() const { return dir_ / "app" / "bundled-resources"; }
  std::filesystem::path backend_dir() const { return resources() / "python-backend" / "main"; }
  std::filesystem::path report_file() const { return dir_ / "backend-report"; }
  std::filesystem::path backend_log() const { return dir_ / "data" / kIdentifier / "executor" / "executor.log"; }

  std::map<std::string, std::string> env(std::map<std::string, std::string> backend) const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    e["FAKE_BACKEND_REPORT"] = report_file().string();
    e.merge(backend);
    return e;
  }

  // Waits for the backend's own child (in the backend's group) and remembers it.
  bool wait_grandchild() {
    if (!eventually([&] { return read_text(backend_log()).find("grandchild=") != std::string::npos; })) return false;
    const std::string log = read_text(backend_log());
    grandchild_pid_ = std::stoi(log.substr(log.find("grandchild=") + 11));
    return true;
  }

  // Waits for the fake backend's report and remembers its process.
  std::optional<BackendReport> backend_report() {
    if (!eventually([&] { return std::filesystem::exists(report_file()); }, 30s)) return std::nullopt;
    BackendReport report = parse_backend_report(read_text(report_file()));
    backend_pid_ = std::stoi(report.fields["pid"]);
    return report;
  }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
  StatusWatcher watcher_{bus_.address()};
  pid_t backend_pid_ = 0;
  pid_t grandchild_pid_ = 0;
};

TEST_F(LocalBackendTest, StartsWithItsEnvironmentBecomesRunningAndEndsWithTheTraysQuit) {
  // Listening only after a while, so the interface first sees the backend starting.
  gtk_test::WebDriverSession session(
      program().string(), {}, env({{"FAKE_BACKEND_LISTEN_DELAY_MS", "10000"}, {"FAKE_BACKEND_GRANDCHILD", "group"}}));
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  auto invoke = [&](const std::string& command) { return session.execute_async(kInvoke, Json::array({command})); };

  EXPECT_EQ(invoke("local_executor_status"), Json({{"ok", "starting"}}));
  auto report = backend_report();
  ASSERT_TRUE(report) << "the backend did not start";
  Json token = invoke("local_executor_token");
  ASSERT_TRUE(token.contains("ok") && token["ok"].is_string()) << token.dump();
  EXPECT_EQ(report->env["RPZ_BACKEND_TOKEN"], token["ok"]);
  EXPECT_EQ(report->env["BACKEND_HOST"], "127.0.0.1");
  EXPECT_EQ(report->env["BACKEND_PORT"], std::to_string(kBackendPort));
  EXPECT_EQ(report->env["RPZ_SESSION_FROM_HOST"], "1");
  EXPECT_EQ(report->env["RPZ_RESOURCE_DIR"], resources().string());
  EXPECT_EQ(report->env["RPZ_DATA_PATH"], (dir_ / "data" / kIdentifier / "executor" / "data").string());
  EXPECT_EQ(report->fields["cwd"], backend_dir().string());
  std::optional<XWindow> main;
  for (const auto& w : windows_of_class(x_.display(), kIdentifier))
    if (w.title == "Tavix" && w.pid > 0) main = w;
  ASSERT_TRUE(main);
  EXPECT_EQ(report->env["RPZ_HOST_PID"], std::to_string(main->pid));

  EXPECT_TRUE(eventually([&] { return invoke("local_executor_status") == Json({{"ok", "running"}}); }, 30s));

  // The backend's own child shares its process group.
  ASSERT_TRUE(wait_grandchild());

  ASSERT_TRUE(watcher_.wait_item());
  watcher_.click(menu_entry(watcher_.menu_layout(), "Quit Tavix")["id"]);
  EXPECT_TRUE(wait_gone(static_cast<pid_t>(main->pid), 30s)) << "the program did not end";
  EXPECT_TRUE(wait_gone(backend_pid_, 10s)) << "the backend outlived the program";
  EXPECT_TRUE(wait_gone(grandchild_pid_, 10s)) << "the backend's child outlived the program";
}

// The session manager's SIGTERM at logout, and a terminal's SIGINT or SIGHUP, quit as the
// tray's quit does: the backend's whole group is ended (a program that merely dies leaves the
// backend's child behind, as the next test shows) and the exit code is 0.
TEST_F(LocalBackendTest, TheSignalsThatEndASessionQuitAsTheTraysQuitDoes) {
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signum));
    std::filesystem::remove(report_file());
    Child app({program().string()}, env({{"FAKE_BACKEND_GRANDCHILD", "group"}}));
    ASSERT_TRUE(backend_report()) << "the backend did not start";
    ASSERT_TRUE(wait_grandchild());

    kill(app.pid(), signum);
    EXPECT_EQ(app.wait_exit(30s), 0);
    EXPECT_TRUE(wait_gone(backend_pid_, 10s)) << "the backend outlived the program";
    EXPECT_TRUE(wait_gone(grandchild_pid_, 10s)) << "the backend's child outlived the program";
    EXPECT_TRUE(eventually([] { return !port_taken(kBackendPort); }, 10s)) << "the port is still held";
  }

  // Started with SIGHUP ignored (nohup), the program keeps running when its terminal goes.
  std::filesystem::remove(report_file());
  Child app({"/bin/sh", "-c", "trap '' HUP; exec \"$0\"", program().string()}, env({}));
  ASSERT_TRUE(backend_report()) << "the backend did not start";
  kill(app.pid(), SIGHUP);
  EXPECT_FALSE(app.wait_exit(3s)) << "a hangup the program was told to ignore ended it";
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(30s), 0);
  EXPECT_TRUE(wait_gone(backend_pid_, 10s)) << "the backend outlived the program";
}

// A killed program cannot end its backend: the system ends the backend itself (even when
// the program was started with SIGTERM ignored), and the next start ends whatever of the
// backend's group is left, before it looks at the port.
TEST_F(LocalBackendTest, EndsWhenTheProgramIsKilled) {
  for (bool ignore_term : {false, true}) {
    SCOPED_TRACE(ignore_term ? "started with SIGTERM ignored" : "started plainly");
    std::filesystem::remove(report_file());
    std::vector<std::string> argv = {program().string()};
    // An ignored signal survives exec, so the program inherits it from the shell.
    if (ignore_term) argv = {"/bin/sh", "-c", "trap '' TERM; exec \"$0\"", program().string()};
    Child app(argv, env({{"FAKE_BACKEND_GRANDCHILD", "group"}}));
    auto report = backend_report();
    ASSERT_TRUE(report) << "the backend did not start";
    ASSERT_TRUE(wait_grandchild());
    const pid_t first_backend = backend_pid_;

    kill(app.pid(), SIGKILL);
    EXPECT_TRUE(app.wait_exit(10s));
    EXPECT_TRUE(wait_gone(first_backend, 10s)) << "the backend outlived a killed program";
    EXPECT_TRUE(eventually([] { return !port_taken(kBackendPort); }, 10s)) << "the port is still held";
    ASSERT_FALSE(process_gone(grandchild_pid_)) << "nothing left over to check";

    std::filesystem::remove(report_file());
    Child next({program().string()}, env({}));
    ASSERT_TRUE(backend_report()) << "the next start did not start a backend";
    EXPECT_NE(backend_pid_, first_backend);
    EXPECT_TRUE(wait_gone(grandchild_pid_, 10s)) << "the earlier backend's child survived the next start";
    kill(next.pid(), SIGKILL);
    EXPECT_TRUE(next.wait_exit(10s));
    EXPECT_TRUE(wait_gone(backend_pid_, 10s));
  }
}

}  // namespace
}  // namespace e2e
