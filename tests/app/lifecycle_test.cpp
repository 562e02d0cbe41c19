/*
 * Drives the app's run lifecycle on a simulated shell and checks how each run ends. It covers
 * which exit requests end the loop and with what code, and that a failing setup hook or context
 * builder stops with code 101 and a message. It checks that a backend child held in the executor
 * state is ended on both the normal and the failing way out, the order in which plugins and states
 * are registered, and how a second launch hands its arguments to the first. hold_fake_backend
 * spawns a long sleep and parks it in ExecutorState so a test can probe its pid after the run.
 * ExitTest builds the full app, wraps handle_run_event to count Exit events, and lets a test hold
 * or answer each window's before-exit event.
 */
#include <gtest/gtest.h>

#include <typeindex>

#include "app_fixture.h"
#include "auth_refresh/refresh_state.h"
#include "executor/executor.h"
#include "floating/state.h"
#include "lib/deep_links.h"
#include "os/process.h"

#include <csignal>

namespace workers::app {
namespace {

using testing::test_options;

// An exit request without a code is ignored and the later one with code 7 ends the loop. run
// returns that code, and the setup hook ran exactly once.
TEST(Lifecycle, ExitWithoutCodeIsRefusedAndACodeEndsTheRun) {
  shell::sim::SimShell sim;
  int setups = 0;
  int code = run(sim, test_options([&](shell::Shell& app) {
                   ++setups;
                   app.request_exit(std::nullopt);  // the last window went away: refused
                   app.request_exit(7);
                   return Status{};
                 }));
  EXPECT_EQ(code, 7) << "only the request with a code ended the loop";
  EXPECT_EQ(setups, 1);
}

TEST(Lifecycle, CodeZeroIsACodeAndTheExitEventRuns) {
  shell::sim::SimShell sim;
  // An empty result from build_app is what these tests take as a successful build.
  ASSERT_FALSE(build_app(sim, test_options([](shell::Shell&) { return Status{}; })).has_value());
  sim.begin(handle_run_event);
  // Zero is a real code: unlike std::nullopt, it ends the loop once the events are pumped.
  sim.request_exit(0);
  sim.pump();
  EXPECT_TRUE(sim.loop_ended());
  EXPECT_EQ(sim.end(), 0);
}

// A stand-in backend: a long sleep held in the backend slot.
pid_t hold_fake_backend(shell::Shell& app) {
  // The child sleeps far longer than any test, so only the app ending it can make process_gone
  // true afterwards.
  os::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"1000"};
  options.env = os::current_environment();
  auto child = os::spawn(options);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(child.ok());
  auto& state = app.state<executor::ExecutorState>();
  // The pid is read before the child is moved into the state, so the caller can still probe the
  // process after the slot is emptied.
  pid_t pid = child->pid();
  // The slot is filled under the state's own mutex, the same lock the test later relies on to read
  // child.
  std::lock_guard lock(state.mutex);
  state.child.emplace(std::move(child).value());
  return pid;
}

// Signal 0 delivers nothing; kill returns nonzero when the pid cannot be signalled, which these
// tests read as the process having ended.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0; }

// An exit with code 0 requested after the backend started must kill the process and also empty the
// executor's child slot.
TEST(Lifecycle, TheExitEventEndsTheBackend) {
  shell::sim::SimShell sim;
  pid_t backend = 0;
  int code = run(sim, test_options([&](shell::Shell& app) {
                   backend = hold_fake_backend(app);
                   app.request_exit(0);
                   return Status{};
                 }));
  EXPECT_EQ(code, 0);
  // Checked before probing, because a pid of 0 passed to kill would address the test's own process
  // group, which always exists.
  ASSERT_GT(backend, 0);
  EXPECT_TRUE(process_gone(backend));
  EXPECT_FALSE(sim.state<executor::ExecutorState>().child.has_value());
}

// The setup hook fails after spawning the backend, yet the run still ends the child on its way to
// code 101. Stderr is captured only to keep the failure text out of the test output.
TEST(Lifecycle, AFatalStopAfterTheBackendStartedStillEndsIt) {
  shell::sim::SimShell sim;
  pid_t backend = 0;
  ::testing::internal::CaptureStderr();
  int code = run(sim, test_options([&](shell::Shell& app) -> Status {
                   backend = hold_fake_backend(app);
                   return fail("window floating: no display");
                 }));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  ASSERT_GT(backend, 0);
  EXPECT_TRUE(process_gone(backend));
}

// The hook's text appears after a fixed two-part prefix naming the setup and its hook.
TEST(Lifecycle, FailingSetupStopsWith101AndItsMessage) {
  shell::sim::SimShell sim;
  ::testing::internal::CaptureStderr();
  int code = run(sim, test_options([](shell::Shell&) -> Status { return fail("window palette: no display"); }));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: window palette: no display"),
            std::string::npos)
      << err;
}

// A throwing context builder is reported as a generated-context failure with code 101, before any
// call reaches the shell.
TEST(Lifecycle, FailingContextBuilderStopsWith101) {
  shell::sim::SimShell sim;
  RunOptions options = test_options();
  options.context_builder = []() -> shell::ShellContext { throw std::runtime_error("asset table corrupt"); };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(sim, options), 101);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("generated context failed"), std::string::npos);
  EXPECT_TRUE(sim.call_log().empty()) << "the shell is never built";
}

TEST(Lifecycle, PluginsAndStatesAreRegisteredOnceInOrder) {
  shell::sim::SimShell sim;
  ASSERT_FALSE(build_app(sim, test_options()).has_value());
  using shell::Plugin;
  // Seven plugins, in this order, each registered once.
  EXPECT_EQ(sim.plugins(), (std::vector<Plugin>{Plugin::ShellOpen, Plugin::Notifications, Plugin::Updater,
                                                Plugin::Process, Plugin::DeepLink, Plugin::SingleInstance,
                                                Plugin::GlobalShortcut}));
  // Four states are managed in this order. Asking to manage a PendingDeepLink again returns false,
  // which shows registration is keyed by type.
  EXPECT_EQ(sim.managed_order(),
            (std::vector<std::type_index>{typeid(auth_refresh::RefreshState), typeid(executor::ExecutorState),
                                          typeid(floating::FloatingStore), typeid(PendingDeepLink)}));
  EXPECT_FALSE(sim.manage(std::make_shared<PendingDeepLink>())) << "a state is registered once";

  const auto& initial = sim.state<floating::FloatingStore>().state;
  // The fresh floating state as it is serialized: disabled, collapsed, no panel, revision 0, with
  // default settings.
  EXPECT_EQ(floating::serialize_floating_state(initial),
            R"({"enabled":false,"expanded":false,"railHeight":320,"ready":false,"panel":null,"revision":0,)"
            R"("settings":{"autoHide":false,"edge":"right","screen":"main","onlyWhenActive":false,"size":"medium",)"
            R"("showNames":false,"magnify":false,"overFullscreen":true,"hideWithMain":false,"fadeWhenIdle":false,)"
            R"("shortcut":false,"attention":"badge"},"revealed":true})");
}

// The program with its windows, counting its exit events.
class ExitTest : public ::testing::Test {
 protected:
  // The app id ends with the current test's name, so each ExitTest run gets its own id. The
  // second-launch test shows that a shared id links two shells.
  void start(std::chrono::milliseconds cap) {
    auto id = std::string("com.tavix.workers.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_FALSE(build_app(sim, test_options(setup_app, id)).has_value());
    sim.set_before_exit_cap(cap);
    ::testing::internal::CaptureStderr();
    // The wrapper counts Exit events before delegating, so exits shows whether and how often the
    // app let the exit through.
    sim.begin([this](shell::Shell& app, shell::RunEvent& event) {
      if (event.kind() == shell::RunEventKind::Exit) ++exits;
      handle_run_event(app, event);
    });
    // Settling lets start-up finish before the test begins. Its stderr is captured and dropped.
    sim.settle();
    (void)::testing::internal::GetCapturedStderr();
  }
  // Counts the before-exit events a window received; each match adds 1 through the bool-to-int
  // conversion.
  int told(const std::string& label) {
    int n = 0;
    for (const auto& [event, payload] : sim.window(label)->events) n += event == shell::kBeforeExitEvent;
    return n;
  }
  shell::sim::SimShell sim;
  int exits = 0;
};

// Every window with a page is told and stores what it holds before the exit event; the exit
// goes ahead once the last page answered, however long the cap, and only once: a second Quit,
// a signal's exit request or a restart asked meanwhile changes nothing.
TEST_F(ExitTest, AnExitWaitsForEveryPageToStoreWhatItHoldsAndHappensOnce) {
  // Long enough that only the page's answer can end the wait here.
  start(std::chrono::seconds(30));
  // Main stops answering, so the exit stays held on it until the test answers.
  sim.window("main")->answers_events = false;
  sim.request_exit(0);
  sim.pump();
  // Main and palette were each told once. The floating window holds no page yet, so it is skipped,
  // and no Exit event has run.
  EXPECT_EQ(told("main"), 1);
  EXPECT_EQ(told("palette"), 1);
  EXPECT_EQ(told("floating"), 0) << "the dock's windows hold no page until it is shown";
  EXPECT_EQ(exits, 0);
  EXPECT_FALSE(sim.loop_ended());

  // A repeat with code 0, another with code 3 and a restart, all while waiting, must not tell the
  // pages again.
  sim.request_exit(0);
  sim.request_exit(3);
  sim.restart();
  sim.pump();
  EXPECT_EQ(told("main"), 1);
  EXPECT_EQ(exits, 0);

  // Once main's held events are answered, the loop ends with one Exit event, no relaunch, and the
  // first request's code 0, not 3.
  sim.answer_held_events("main");
  sim.pump();
  EXPECT_TRUE(sim.loop_ended());
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(sim.relaunched());
  EXPECT_EQ(sim.end(), 0);
}

// A page that never answers holds the exit for the cap and no longer, and the program says
// which window it was.
TEST_F(ExitTest, APageThatNeverAnswersHoldsTheExitOnlyForTheCap) {
  // With a 50 ms cap and a silent palette, settle lets the cap run out. The stderr line names the
  // window and the cap in milliseconds.
  start(std::chrono::milliseconds(50));
  sim.window("palette")->answers_events = false;
  ::testing::internal::CaptureStderr();
  sim.request_exit(0);
  sim.settle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[workers] exit: window palette did not answer within 50 ms: what it held may be lost\n");
  EXPECT_TRUE(sim.loop_ended());
  EXPECT_EQ(exits, 1);
}

// The cap used outside tests is 1000 ms.
TEST(Lifecycle, AnExitGivesThePagesASecondAtMost) { EXPECT_EQ(shell::kBeforeExitCap, std::chrono::milliseconds(1000)); }

TEST(Lifecycle, SecondLaunchHandsItsArgumentsToTheRunningInstanceAndEndsZero) {
  const std::string id = "com.tavix.workers.second-launch";
  shell::sim::SimShell first;
  ASSERT_FALSE(build_app(first, test_options([](shell::Shell&) { return Status{}; }, id)).has_value());
  first.begin(handle_run_event);

  shell::sim::SimShell second;
  // The second launch gets a program path, a flag and two links. Only the first link is expected
  // to reach the running instance.
  second.set_startup_args({"/usr/bin/workers", "--flag", "workers://settings/floating", "workers://worker/9"});
  // Sharing the first shell's id makes the second run hand over its arguments and return 0 without
  // opening a window of its own.
  EXPECT_EQ(run(second, test_options({}, id)), 0);
  EXPECT_EQ(second.window("main"), nullptr) << "the second process opens no window";

  // The handed-over link is seen only after the first shell pumps its loop. Main is then shown as
  // well.
  first.pump();
  auto link = take_pending_deep_link(first.state<PendingDeepLink>());
  EXPECT_EQ(link, "workers://settings/floating");
  ASSERT_NE(first.window("main"), nullptr);
  EXPECT_TRUE(first.window("main")->visible);
  first.request_exit(0);
  first.pump();
  EXPECT_EQ(first.end(), 0);
}

}  // namespace
}  // namespace workers::app
