#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "floating/geometry.h"
#include "floating/jobs.h"
#include "shell/sim/sim_shell.h"

namespace workers::floating {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<shell::sim::SimShell> desktop_with_dock() {
  auto sim = std::make_unique<shell::sim::SimShell>();
  sim->manage(std::make_shared<FloatingStore>());
  shell::WindowOptions dock;
  dock.label = "floating";
  dock.visible = false;
  EXPECT_TRUE(sim->create_window(dock).ok());
  return sim;
}

TEST(DockJobs, AnswerTheBodyFromAnyThread) {
  auto sim = desktop_with_dock();
  // On the main thread the job runs inline, before the wait.
  ASSERT_TRUE(place_dock_on_main_thread(*sim, true).ok());
  EXPECT_EQ(sim->window("floating")->size, (shell::PhysicalSize{80, 320}));

  // From a worker, the body's own error comes back unchanged.
  sim->fail_call("primary_monitor", "no primary");
  sim->fail_call("current_monitor", "no monitor query");
  auto answer = std::async(std::launch::async, [&] { return place_dock_on_main_thread(*sim, false); });
  while (answer.wait_for(1ms) != std::future_status::ready) sim->pump();
  auto status = answer.get();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No display available");
}

TEST(DockJobs, AJobDroppedByAClosedLoopAnswersClosedChannel) {
  // The job must be queued before the loop closes; a worker that posts too late gets the
  // loop's own error instead, and the attempt is repeated on a fresh desktop.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto sim = desktop_with_dock();
    auto answer = std::async(std::launch::async, [&] { return place_dock_on_main_thread(*sim, true); });
    std::this_thread::sleep_for(20ms);
    sim->end();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "a dropped job must not leave its caller waiting";
    auto status = answer.get();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(sim->call_log(), std::vector<std::string>{"create_window floating"}) << "the body never ran";
    if (status.error() == kEventLoopGone) continue;
    EXPECT_EQ(status.error(), "receiving on a closed channel");
    return;
  }
  FAIL() << "no job was ever queued before the loop closed";
}

}  // namespace
}  // namespace workers::floating
