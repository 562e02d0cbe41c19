// Quitting as a user does it: signed in with the local backend running, "Quit Tavix" from the
// tray ends the program and its backend, and the backend's port is free for the next start.
#include "raw_client.h"
#include "story.h"

namespace e2e {
namespace {

class Quit : public Story {};

TEST_F(Quit, TheTraysQuitEndsTheProgramAndItsBackend) {
  auto& p = product({.backend = true});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  auto report = p.backend_report();
  ASSERT_TRUE(report) << "the backend did not start";
  const pid_t backend = std::stoi(report->fields["pid"]);
  ASSERT_TRUE(eventually([&] { return p.invoke("local_executor_status") == Json({{"ok", "running"}}); }, 30s));
  p.screenshot("quit-before");
  const auto main = main_window();
  ASSERT_TRUE(main && main->pid > 0);

  ASSERT_TRUE(tray().wait_item()) << "no tray icon";
  const Json quit = menu_entry(tray().menu_layout(), "Quit Tavix");
  ASSERT_TRUE(quit.is_object()) << tray().menu_layout().dump();
  // The program may end before it answers the panel's call.
  tray().click(quit["id"]);
  EXPECT_TRUE(wait_gone(static_cast<pid_t>(main->pid), 30s)) << "the program did not end";
  EXPECT_TRUE(wait_gone(backend, 10s)) << "the backend outlived the program";
  EXPECT_TRUE(eventually([] { return !workers::testing::listening_on(Product::kBackendPort); }, 10s))
      << "the backend's port is still held";
  EXPECT_TRUE(eventually([&] { return !main_window().has_value(); }, 10s)) << "window main was left on screen";
}

}  // namespace
}  // namespace e2e
