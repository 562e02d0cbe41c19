// Window main closed to the tray keeps working: its page's timers keep their pace, so what it
// does in the background (a call's notice, the end of a wake-word pause) comes on time. The
// hidden palette, which waits for its shortcut, is left to the engine's slowing of hidden pages.
#include "story.h"

namespace e2e {
namespace {

class ClosedToTheTray : public Story {
 protected:
  // Starts a 100 ms timer in window `label`'s page.
  void start_ticking(const std::string& label) {
    auto& driver = product_->driver();
    ASSERT_TRUE(driver.switch_to(label)) << driver.error();
    driver.execute("window.storyTicks = 0; window.storySince = performance.now();"
                   " setInterval(() => { window.storyTicks++; }, 100);");
  }
  // The ticks counted so far in window `label` and the seconds since its timer started.
  std::pair<int, double> ticks(const std::string& label) {
    auto& driver = product_->driver();
    if (!driver.switch_to(label)) return {-1, 0};
    Json got = driver.execute("return [window.storyTicks, (performance.now() - window.storySince) / 1000]");
    if (!got.is_array() || got.size() != 2 || !got[0].is_number() || !got[1].is_number()) return {-1, 0};
    return {got[0].get<int>(), got[1].get<double>()};
  }
};

TEST_F(ClosedToTheTray, WindowMainKeepsItsTimersPaceWhileTheHiddenPaletteIsSlowed) {
  auto& p = product();
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(eventually([&] { return viewable(main_window()); }));
  ASSERT_TRUE(gtk_test::send_close_request(p.display(), main_window()->id));
  ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));
  ASSERT_TRUE(p.wait_for("main", "document.visibilityState === 'hidden'")) << "main's page still thinks it is seen";
  ASSERT_TRUE(p.wait_for("palette", "document.visibilityState === 'hidden'"));

  start_ticking("palette");
  start_ticking("main");
  // Once both timers have settled, count what each does while main ticks thirty times more:
  // three seconds at the timer's pace, where a page slowed to a tick a second needs thirty.
  ASSERT_TRUE(p.wait_for("main", "window.storyTicks >= 10", 10s)) << "main ticked " << ticks("main").first;
  const auto [main_from, main_since] = ticks("main");
  const auto [palette_from, palette_since] = ticks("palette");
  EXPECT_TRUE(p.wait_for("main", "window.storyTicks >= " + std::to_string(main_from + 30), 10s))
      << "main ticked " << ticks("main").first - main_from << " times";
  const auto [main_to, main_until] = ticks("main");
  const auto [palette_to, palette_until] = ticks("palette");
  EXPECT_GE(main_to - main_from, 0.6 * 10 * (main_until - main_since))
      << main_to - main_from << " ticks in " << main_until - main_since << " s";
  // The control: the engine does slow a hidden page here, so main's pace is its own switch.
  EXPECT_LE(palette_to - palette_from, palette_until - palette_since + 1)
      << palette_to - palette_from << " ticks in " << palette_until - palette_since << " s";
}

}  // namespace
}  // namespace e2e
