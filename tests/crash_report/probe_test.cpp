// The program's crash paths, each in a process of its own: a fatal stop, an unhandled
// exception and fatal signals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crash_report/crash_report.h"
#include "sink.h"

// The process environment, copied entry by entry in run_probe so a child can be given a different
// HOME while keeping everything else.
extern char** environ;

namespace workers::crash_report {
namespace {

using testing::items_of;
using testing::kTestKey;
using testing::Sink;
namespace fs = std::filesystem;

// What a finished probe left behind: status is the raw waitpid status, read with the WIFEXITED,
// WEXITSTATUS, WIFSIGNALED and WTERMSIG macros, and stderr_text is everything the probe wrote to
// descriptor 2.
struct Outcome {
  int status = 0;
  std::string stderr_text;
};

class CrashReportProbe : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is held in a writable
  // std::string and handed over through data().
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "crash-probe-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    spool_ = dir_ / "spool";
  }
  // The error_code overload keeps a removal failure from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts the probe as a child with the arguments program, mode, dsn, spool folder and then
  // `more`. It sends the child's standard error to a file named after the mode, waits for the
  // child to end and returns the status with that text. When home is non-empty, every inherited
  // HOME= entry is dropped and one naming home is added; otherwise the environment passes through
  // unchanged. A failed spawn records a test failure and returns a zero status with empty text.
  Outcome run_probe(const std::string& mode, const std::string& dsn, const std::vector<std::string>& more = {},
                    const std::string& home = "") {
    fs::path err = dir_ / (mode + ".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is opened on the file only in the child, so the test's own standard error is
    // untouched; O_TRUNC clears what an earlier run with the same mode wrote.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {program_.string(), mode, dsn, spool_.string()};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    // These char pointers point into args and env_text, which stay alive and unchanged until
    // posix_spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** at = environ; *at; ++at)
      if (home.empty() || !std::string(*at).starts_with("HOME=")) env_text.emplace_back(*at);
    if (!home.empty()) env_text.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return outcome;
    waitpid(pid, &outcome.status, 0);
    std::ifstream in(err);
    std::ostringstream text;
    text << in.rdbuf();
    outcome.stderr_text = text.str();
    return outcome;
  }

  // The error_code form makes a spool folder that does not exist yet read as an empty list instead
  // of throwing.
  std::vector<fs::path> spooled() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(spool_, ec)) found.push_back(entry.path());
    return found;
  }

  // The tag set every event must carry: the three build values from build_options plus a fixed
  // service name, so a test can compare the whole tags object in one check.
  static Json global_tags() {
    ClientOptions build = build_options();
    return {{"app.version", build.app_version},
            {"tavix.release", build.release},
            {"build.sha", build.build_sha},
            {"service", "workers-desktop-native"}};
  }

  fs::path dir_;
  fs::path spool_;
  // CRASH_PROBE is a build-time definition holding the probe's path; a test may point program_
  // elsewhere for a single run.
  fs::path program_ = CRASH_PROBE;
};

// The probe's setup hook fails, the fatal observer captures the message and the probe flushes
// before it exits. The test expects exit code 101, the message on standard error, exactly one
// unhandled fatal event with the build's release and tags and no user, and two session updates
// with the same sid, first ok and then crashed.
TEST_F(CrashReportProbe, FatalStopSendsOneCrashReportBeforeEndingWith101) {
  Sink sink;
  Outcome outcome = run_probe("fatal", sink.dsn());
  ASSERT_TRUE(WIFEXITED(outcome.status));
  EXPECT_EQ(WEXITSTATUS(outcome.status), 101);
  // The shell's wording wraps the hook's own failure text; the event's exception value must equal
  // this whole line exactly.
  const std::string message = "Failed to setup app: error encountered during setup hook: window palette could not be created";
  EXPECT_NE(outcome.stderr_text.find(message), std::string::npos) << outcome.stderr_text;

  auto requests = sink.requests();
  auto events = items_of(requests, "event");
  ASSERT_EQ(events.size(), 1u);
  const Json& event = events[0].payload;
  ClientOptions build = build_options();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], build.release);
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["tags"], global_tags());
  EXPECT_FALSE(event.contains("user"));
  const Json& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["value"], message);
  EXPECT_EQ(exception["mechanism"]["handled"], false);

  auto sessions = items_of(requests, "session");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].payload["status"], "ok");
  EXPECT_EQ(sessions[1].payload["status"], "crashed");
  EXPECT_EQ(sessions[1].payload["sid"], sessions[0].payload["sid"]);
  // Delivered, so nothing waits for the next start.
  EXPECT_TRUE(spooled().empty());
}

// Opening a sink and letting it close at the end of the inner scope yields a port that nothing
// listens on. The event then cannot be delivered and must stay in the spool, and the key inside
// the DSN must never appear on standard error.
TEST_F(CrashReportProbe, FatalStopWithTheServiceUnreachableKeepsTheReportAndTheKeyQuiet) {
  uint16_t closed_port = 0;
  {
    Sink gone;
    closed_port = gone.port();
  }
  std::string dsn = std::string("http://") + kTestKey + "@127.0.0.1:" + std::to_string(closed_port) + "/42";
  Outcome outcome = run_probe("fatal", dsn);
  ASSERT_TRUE(WIFEXITED(outcome.status));
  EXPECT_EQ(WEXITSTATUS(outcome.status), 101);
  EXPECT_EQ(outcome.stderr_text.find(kTestKey), std::string::npos) << outcome.stderr_text;
  EXPECT_EQ(spooled().size(), 1u);

  // A malformed address is refused without echoing it either.
  outcome = run_probe("fatal", std::string("http://") + kTestKey + "@ingest.example.io/42");
  ASSERT_TRUE(WIFEXITED(outcome.status));
  EXPECT_EQ(WEXITSTATUS(outcome.status), 101);
  // The refusal names the problem, but the DSN itself is not printed, which the absence of the key
  // shows.
  EXPECT_NE(outcome.stderr_text.find("invalid value for DSN: "), std::string::npos) << outcome.stderr_text;
  EXPECT_EQ(outcome.stderr_text.find(kTestKey), std::string::npos) << outcome.stderr_text;
}

// For SIGSEGV and SIGABRT, the crash leaves one .envelope file in the spool. A later run in resend
// mode then delivers it, which empties the spool and gives the sink one fatal event from the
// signal handler.
TEST_F(CrashReportProbe, FatalSignalIsSpooledAndSentAtTheNextStart) {
  struct Case {
    const char* mode;
    int signal;
    const char* type;
  };
  for (const Case& c : {Case{"segv", SIGSEGV, "SIGSEGV"}, Case{"abort", SIGABRT, "SIGABRT"}}) {
    SCOPED_TRACE(c.mode);
    // The sink is new for each case, but the spool folder is shared, so the previous case's resend
    // must have emptied it or the size check below would count two files.
    Sink sink;
    Outcome outcome = run_probe(c.mode, sink.dsn());
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's handler, which ours hands the signal on to, ends the process itself.
    EXPECT_FALSE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0);
#else
    // The process still dies of its signal, as it would without us.
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), c.signal);
#endif
    ASSERT_EQ(spooled().size(), 1u);
    EXPECT_EQ(spooled()[0].extension(), ".envelope");

    Outcome next = run_probe("resend", sink.dsn());
    ASSERT_TRUE(WIFEXITED(next.status));
    EXPECT_EQ(WEXITSTATUS(next.status), 0);
    EXPECT_TRUE(spooled().empty());
    auto events = items_of(sink.requests(), "event");
    ASSERT_EQ(events.size(), 1u);
    const Json& event = events[0].payload;
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["tags"], global_tags());
    EXPECT_EQ(event["exception"]["values"][0]["type"], c.type);
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["type"], "signalhandler");
    // Only the timestamp's width is checked, so any text of 24 characters passes.
    EXPECT_EQ(event["timestamp"].get<std::string>().size(), 24u);
    // The crashed thread's frames from the failing instruction outwards, inside the probe.
    const Json& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    ASSERT_TRUE(frames.is_array());
    ASSERT_FALSE(frames.empty());
    bool in_probe = false;
    // Finds the image whose file ends in /crash_probe and checks that at least one frame's address
    // lies in [image_addr, image_addr + image_size). Addresses arrive as hexadecimal text, hence
    // base 16. For example, base 0x1000 with size 0x500 accepts 0x1000 through 0x14ff.
    for (const Json& image : event["debug_meta"]["images"]) {
      if (!image["code_file"].get<std::string>().ends_with("/crash_probe")) continue;
      uint64_t base = std::stoull(image["image_addr"].get<std::string>(), nullptr, 16);
      uint64_t size = image["image_size"].get<uint64_t>();
      // value() yields an empty text when code_id is absent, so a missing field fails here just
      // like an empty one.
      EXPECT_FALSE(image.value("code_id", "").empty());
      for (const Json& frame : frames) {
        uint64_t address = std::stoull(frame["instruction_addr"].get<std::string>(), nullptr, 16);
        in_probe = in_probe || (address >= base && address < base + size);
      }
    }
    EXPECT_TRUE(in_probe) << event["debug_meta"].dump();
    // The crashed run's session is closed as crashed; the next run has a session of its own.
    int crashed = 0;
    // The bool comparison adds 1 for each session with status crashed; across the crashed run and
    // the resend run, exactly one such session is expected.
    for (const auto& session : items_of(sink.requests(), "session")) crashed += session.payload["status"] == "crashed";
    EXPECT_EQ(crashed, 1);
  }
}

// A library loaded after start-up (as GTK and WebKit load theirs) is in the module list of a
// crash inside the process, and no path names the user's home folder.
TEST_F(CrashReportProbe, SignalReportListsALibraryLoadedLateAndHidesTheHomeFolder) {
  // The probe's HOME is a folder whose name must not leak, and the plug-in is copied beneath it so
  // that the loaded library's path starts with that home.
  const fs::path home = dir_ / "home-of-someone";
  fs::create_directories(home / "plugins");
  const fs::path plugin = home / "plugins" / fs::path(CRASH_PROBE_PLUGIN).filename();
  fs::copy_file(CRASH_PROBE_PLUGIN, plugin);
  Sink sink;
  Outcome outcome = run_probe("load", sink.dsn(), {plugin.string()}, home.string());
  // A normal exit means the crash never happened, for example because the library failed to load,
  // in which case stderr_text holds the dlerror text.
  ASSERT_FALSE(WIFEXITED(outcome.status)) << outcome.stderr_text;
  ASSERT_EQ(spooled().size(), 1u);
  std::ifstream in(spooled()[0]);
  const std::string report{std::istreambuf_iterator<char>(in), {}};
  // The raw spooled file is searched, so the name must already be absent before anything is sent,
  // and not only in what the service receives.
  EXPECT_EQ(report.find("home-of-someone"), std::string::npos) << "the home folder's name is in the report";

  // Comparing the raw status with 0 holds only for a normal exit with code 0.
  ASSERT_EQ(run_probe("resend", sink.dsn()).status, 0);
  auto events = items_of(sink.requests(), "event");
  ASSERT_EQ(events.size(), 1u);
  bool listed = false;
  for (const Json& image : events[0].payload["debug_meta"]["images"]) {
    // The home prefix is expected to be written as ~, so the plug-in appears as ~/plugins/
    // followed by its file name.
    if (image["code_file"] != "~/plugins/" + plugin.filename().string()) continue;
    listed = true;
    EXPECT_FALSE(image.value("code_id", "").empty()) << image.dump();
  }
  EXPECT_TRUE(listed) << events[0].payload["debug_meta"].dump();
}

// With HOME a link, the program's own path (read with its links resolved) names the folder the
// link leads to: that spelling of the home folder is hidden too.
TEST_F(CrashReportProbe, SignalReportHidesTheHomeFolderThatHomesLinkLeadsTo) {
  // home is a symlink to real_home, and the probe is copied into real_home/bin and started through
  // the link. The link's name and the resolved folder are then two spellings of one home, and the
  // resolved one must be hidden as well.
  const fs::path real_home = dir_ / "home-of-someone";
  const fs::path home = dir_ / "home";
  fs::create_directories(real_home / "bin");
  fs::create_directory_symlink(real_home, home);
  fs::copy_file(CRASH_PROBE, real_home / "bin" / "crash_probe");
  program_ = home / "bin" / "crash_probe";
  Sink sink;
  Outcome outcome = run_probe("segv", sink.dsn(), {}, home.string());
  ASSERT_FALSE(WIFEXITED(outcome.status)) << outcome.stderr_text;
  ASSERT_EQ(spooled().size(), 1u);
  std::ifstream in(spooled()[0]);
  const std::string report{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(report.find("home-of-someone"), std::string::npos) << "the home folder's name is in the report";

  // Switched back so that the resend run uses the build's own probe, which lies outside the home
  // folder.
  program_ = CRASH_PROBE;
  ASSERT_EQ(run_probe("resend", sink.dsn()).status, 0);
  auto events = items_of(sink.requests(), "event");
  ASSERT_EQ(events.size(), 1u);
  bool listed = false;
  for (const Json& image : events[0].payload["debug_meta"]["images"])
    listed = listed || image["code_file"] == "~/bin/crash_probe";
  EXPECT_TRUE(listed) << events[0].payload["debug_meta"].dump();
}

// An uncaught exception reaches std::terminate, which aborts. The event goes out from the probe
// itself before the abort: the spool stays empty with no resend run, and exactly one event
// arrives, the exception rather than a second one for SIGABRT.
TEST_F(CrashReportProbe, UnhandledExceptionIsReportedOnceNotAgainAsItsAbort) {
  Sink sink;
  Outcome outcome = run_probe("terminate", sink.dsn());
  ASSERT_TRUE(WIFSIGNALED(outcome.status));
  EXPECT_EQ(WTERMSIG(outcome.status), SIGABRT);
  // The standard message still reaches standard error.
  EXPECT_NE(outcome.stderr_text.find("probe: nobody caught this"), std::string::npos) << outcome.stderr_text;
  EXPECT_TRUE(spooled().empty());

  auto events = items_of(sink.requests(), "event");
  ASSERT_EQ(events.size(), 1u);
  const Json& exception = events[0].payload["exception"]["values"][0];
  // The type is the thrown class's readable C++ name, and the value is its what() text.
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "probe: nobody caught this");
  EXPECT_EQ(exception["mechanism"]["type"], "terminate");
}

}  // namespace
}  // namespace workers::crash_report
