/*
 * Checks how the floating worker dock and its chat window are sized and positioned. The pure
 * helpers are tested first: rounding and saturation, the dock anchor, `dock_rect` and
 * `chat_window_rect`, each against tables of expected rectangles. The placement functions are then
 * run on a simulated desktop with two monitors. Those tests cover which monitor is chosen,
 * choosing versus keeping the current position, and the order of size and position calls. They
 * also check that each failing shell call comes back as the returned error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "floating/geometry.h"
#include "shell/sim/sim_shell.h"

namespace workers::floating {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalRect;
using shell::PhysicalSize;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Same rectangle as the primary monitor's work area below, so table rows and desktop tests agree.
constexpr PhysicalRect kFullHd{0, 0, 1920, 1040};

// Formats a rectangle as "(x, y) WxH" for failure messages only.
std::string text(const PhysicalRect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

TEST(DockGeometry, RoundingAndSaturation) {
  // Halves round away from zero in both directions.
  EXPECT_EQ(nearest(2.5), 3);
  EXPECT_EQ(nearest(-2.5), -3);
  EXPECT_EQ(nearest(0.4999), 0);
  // Fractions are truncated, and negative, NaN and negative-infinite inputs give 0. Anything at or
  // past 4294967295 saturates to that maximum.
  const std::pair<double, uint32_t> to_u32_cases[] = {
      {7.9, 7u},           {0.0, 0u},           {-1.0, 0u}, {kNaN, 0u}, {-kInf, 0u}, {4294967295.9, 4294967295u},
      {1e10, 4294967295u}, {kInf, 4294967295u},
  };
  for (auto [v, expected] : to_u32_cases) EXPECT_EQ(to_u32(v), expected) << v;
  EXPECT_EQ(saturating_sub(3, 5), 0u);
  EXPECT_EQ(saturating_sub(5, 3), 2u);
}

TEST(DockGeometry, AnchorIsTheEdgeSideXAndTheVerticalCentre) {
  // x is the edge-side border, 1828 + 80 = 1908 for the right edge. y is the top plus half the
  // height, rounded down: 360 + 321/2 = 520.
  EXPECT_EQ(dock_anchor({1828, 360}, {80, 321}, Edge::Right), (DockAnchor{1908, 520}));
  EXPECT_EQ(dock_anchor({1828, 360}, {80, 320}, Edge::Left), (DockAnchor{1828, 520}));
  EXPECT_EQ(dock_anchor({-92, -500}, {80, 320}, Edge::Right), (DockAnchor{-12, -340}));
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Sums past the int32 range saturate at its maximum instead of wrapping.
  EXPECT_EQ(dock_anchor({kMax - 10, kMax - 10}, {4294967295u, 4294967295u}, Edge::Right), (DockAnchor{kMax, kMax}));
}

struct DockCase {
  const char* what;
  PhysicalRect work_area;
  double scale;
  // Mutates a default-constructed FloatingSettings; `plain` leaves the defaults (right edge,
  // medium size, no auto-hide).
  void (*settings)(FloatingSettings&);
  uint32_t rail_height;
  // Empty means the dock is placed fresh; set, it holds the edge x and vertical centre to keep.
  std::optional<DockAnchor> anchor;
  PhysicalRect expected;
};

void plain(FloatingSettings&) {}
void auto_hide(FloatingSettings& s) { s.autoHide = true; }
void left(FloatingSettings& s) { s.edge = Edge::Left; }
void left_auto_hide(FloatingSettings& s) { s.edge = Edge::Left, s.autoHide = true; }
void large(FloatingSettings& s) { s.size = RailSize::Large; }
void small(FloatingSettings& s) { s.size = RailSize::Small; }

// At scale 1 the right-edge dock is 80 wide with a 12 margin, so x = 1920 - 12 - 80 = 1828. It is
// centred vertically, so y = (1040 - 320) / 2 = 360. The rail height is clamped to 140..600. With
// an anchor, y = centre - height/2, e.g. 500 - 100 = 400, and the result is clamped into the work
// area.
const DockCase kDockCases[] = {
    {"full HD, right edge", kFullHd, 1.0, plain, 320, {}, {1828, 360, 80, 320}},
    {"auto-hide: no margin", kFullHd, 1.0, auto_hide, 320, {}, {1840, 360, 80, 320}},
    {"scale 1.5: margin 18, width 120", kFullHd, 1.5, plain, 320, {}, {1782, 280, 120, 480}},
    {"scale NaN counts as 1", kFullHd, kNaN, plain, 320, {}, {1828, 360, 80, 320}},
    {"scale 0 counts as 1", kFullHd, 0.0, plain, 320, {}, {1828, 360, 80, 320}},
    {"negative scale counts as 1", kFullHd, -1.5, plain, 320, {}, {1828, 360, 80, 320}},
    {"infinite scale counts as 1", kFullHd, kInf, plain, 320, {}, {1828, 360, 80, 320}},
    {"rail height 100 gives 140", kFullHd, 1.0, plain, 100, {}, {1828, 450, 80, 140}},
    {"rail height 1000 gives 600", kFullHd, 1.0, plain, 1000, {}, {1828, 220, 80, 600}},
    {"left edge", kFullHd, 1.0, left, 320, {}, {12, 360, 80, 320}},
    {"left edge, auto-hide", kFullHd, 1.0, left_auto_hide, 320, {}, {0, 360, 80, 320}},
    {"large rail", kFullHd, 1.0, large, 320, {}, {1812, 360, 96, 320}},
    {"small rail", kFullHd, 1.0, small, 320, {}, {1840, 360, 68, 320}},
    {"negative origin", {-1920, -200, 1920, 1040}, 1.0, plain, 320, {}, {-92, 160, 80, 320}},
    {"negative origin, left edge", {-1920, -200, 1920, 1040}, 1.0, left, 320, {}, {-1908, 160, 80, 320}},
    {"negative origin, scale 1.5", {-2880, -200, 2880, 1560}, 1.5, plain, 320, {}, {-138, 340, 120, 480}},
    {"tiny: margin a quarter of the short side", {0, 0, 40, 30}, 1.0, plain, 320, {}, {7, 7, 26, 16}},
    {"tiny, negative origin", {-50, -40, 40, 30}, 1.0, plain, 320, {}, {-43, -33, 26, 16}},
    {"empty work area: one pixel", {10, 10, 0, 0}, 1.0, plain, 320, {}, {10, 10, 1, 1}},
    {"one-pixel work area", {0, 0, 1, 1}, 2.0, plain, 320, {}, {0, 0, 1, 1}},
    {"past the 32-bit range", {2147483000, 0, 4294967295u, 4294967295u}, 1e300, plain, 320, {},
     {2147483647, 1073741823, 2147483649u, 2147483649u}},
    // Anchored: the vertical centre stays; the edge x too unless the dock auto-hides.
    {"anchor keeps the centre", kFullHd, 1.0, plain, 200, DockAnchor{1908, 500}, {1828, 400, 80, 200}},
    {"anchor, auto-hide: flush", kFullHd, 1.0, auto_hide, 200, DockAnchor{1000, 500}, {1840, 400, 80, 200}},
    {"anchor off the work area", kFullHd, 1.0, plain, 200, DockAnchor{5000, -300}, {1840, 0, 80, 200}},
    {"anchor, left edge", kFullHd, 1.0, left, 200, DockAnchor{300, 500}, {300, 400, 80, 200}},
    {"anchor, left edge, auto-hide", kFullHd, 1.0, left_auto_hide, 200, DockAnchor{300, 500}, {0, 400, 80, 200}},
};

TEST(DockGeometry, DockRectangles) {
  for (const auto& c : kDockCases) {
    FloatingSettings settings;
    c.settings(settings);
    // The rectangle is computed a second time only to print it when the expectation fails.
    EXPECT_EQ(dock_rect(c.work_area, c.scale, settings, c.rail_height, c.anchor), c.expected)
        << c.what << ": " << text(dock_rect(c.work_area, c.scale, settings, c.rail_height, c.anchor));
  }
}

// Checks that, whatever the scale, the right-hand gap never exceeds a quarter of the side. The
// width is checked to be at least the scaled 80, capped at half the side and never below 1.
TEST(DockGeometry, MarginLeavesAtLeastHalfOfEachSide) {
  for (uint32_t side : {1u, 7u, 40u, 96u, 150u, 1000u}) {
    for (double scale : {1.0, 2.0, 40.0}) {
      PhysicalRect r = dock_rect({0, 0, side, side * 3}, scale, {}, 320, std::nullopt);
      // Widened to int64 so a rectangle ending past `side` gives a negative gap instead of
      // wrapping.
      EXPECT_LE(int64_t{side} - (int64_t{r.x} + r.width), side / 4) << side << " @" << scale;
      EXPECT_GE(r.width, std::max(1u, std::min(to_u32(nearest(80 * scale)), side / 2))) << side << " @" << scale;
    }
  }
}

TEST(DockGeometry, ConversationRectangles) {
  struct Case {
    const char* what;
    PhysicalRect work_area, dock;
    double scale;
    PhysicalRect expected;
  };
  // The chat window is 440x620 at scale 1 and sits left of the dock, vertically centred on it. For
  // example, x = 1828 - 440 = 1388 and y = 520 - 310 = 210. With no room on the left it starts
  // past the rail. An invalid scale yields a 1x1 rectangle just left of the dock at its centre.
  const Case cases[] = {
      {"left of a right-edge dock", kFullHd, {1828, 360, 80, 320}, 1.0, {1388, 210, 440, 620}},
      {"left of a dock with room", kFullHd, {500, 360, 80, 320}, 1.0, {60, 210, 440, 620}},
      {"no room on the left: past the rail", kFullHd, {0, 360, 80, 320}, 1.0, {80, 210, 440, 620}},
      {"taller than the work area: cut, at its top", {0, 0, 1920, 500}, {1828, 90, 80, 320}, 1.0, {1388, 0, 440, 500}},
      {"scale 1.5", kFullHd, {1782, 280, 120, 480}, 1.5, {1122, 55, 660, 930}},
      {"negative origin", {-1920, -200, 1920, 1040}, {-92, 160, 80, 320}, 1.0, {-532, 10, 440, 620}},
      {"tiny work area", {0, 0, 40, 30}, {7, 7, 26, 16}, 1.0, {0, 0, 40, 30}},
      {"scale NaN: one pixel", kFullHd, {1828, 360, 80, 320}, kNaN, {1827, 520, 1, 1}},
      {"scale 0: one pixel", kFullHd, {1828, 360, 80, 320}, 0.0, {1827, 520, 1, 1}},
      {"negative scale: one pixel", kFullHd, {1828, 360, 80, 320}, -1.0, {1827, 520, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_window_rect(c.work_area, c.dock, c.scale), c.expected)
        << c.what << ": " << text(chat_window_rect(c.work_area, c.dock, c.scale));
  }
}

// ---- On the simulated desktop ----

const Monitor kPrimary{"primary", {0, 0}, {1920, 1080}, {0, 0, 1920, 1040}, 1.0};
// Lies left of and above the primary monitor at scale 1.5, so the same settings give a 120x480
// dock there.
const Monitor kLeft{"left", {-2880, -200}, {2880, 1620}, {-2880, -200, 2880, 1560}, 1.5};

class DockPlacement : public ::testing::Test {
 protected:
  // The two monitors and the store must exist before any window is opened or placed.
  void SetUp() override {
    sim.add_monitor(kPrimary, true);
    sim.add_monitor(kLeft);
    sim.manage(std::make_shared<FloatingStore>());
    for (const char* label : {"main", "floating", "floating-chat"}) ASSERT_TRUE(open(label).ok());
    // Main sits on the left monitor and the dock on the primary, so Main and Primary choices
    // differ.
    put("main", {-2000, 0}, {800, 600});
    put("floating", {100, 100}, {80, 320});
  }
  // Windows open hidden; only their stored position and size matter to these tests.
  Status open(const std::string& label) {
    shell::WindowOptions options;
    options.label = label;
    options.visible = false;
    return sim.create_window(options);
  }
  void put(const std::string& label, PhysicalPosition position, PhysicalSize size) {
    sim.window(label)->position = position;
    sim.window(label)->size = size;
  }
  PhysicalRect rect(const std::string& label) {
    const auto* w = sim.window(label);
    return {w->position.x, w->position.y, w->size.width, w->size.height};
  }
  // Changes the managed FloatingStore's settings while holding its mutex.
  void settings(void (*change)(FloatingSettings&)) {
    std::lock_guard lock(sim.state<FloatingStore>().mutex);
    change(sim.state<FloatingStore>().state.settings);
  }
  void rail_height(uint32_t height) {
    std::lock_guard lock(sim.state<FloatingStore>().mutex);
    sim.state<FloatingStore>().state.rail_height = height;
  }
  std::vector<std::string> moves() {
    std::vector<std::string> found;
    // `rfind(prefix, 0) == 0` is a prefix test, keeping only resize and move calls from the
    // shell's call log.
    for (const auto& call : sim.call_log())
      if (call.rfind("set_size", 0) == 0 || call.rfind("set_position", 0) == 0) found.push_back(call);
    return found;
  }

  shell::sim::SimShell sim;
};

TEST(DockPlacementTable, EachUnanchoredCaseOnItsOwnDesktop) {
  // Rows with an anchor, and the row whose work area exceeds 32 bits, are skipped.
  for (const auto& c : kDockCases) {
    // The simulated desktop lays out new windows in 32 bits: leave it the realistic areas.
    if (c.anchor || c.work_area.width > 100000) continue;
    shell::sim::SimShell desktop;
    desktop.add_monitor({"only", {c.work_area.x, c.work_area.y}, {c.work_area.width, c.work_area.height}, c.work_area,
                         c.scale},
                        true);
    auto store = std::make_shared<FloatingStore>();
    c.settings(store->state.settings);
    // The single monitor is added as primary, so choosing by Primary always lands on it.
    store->state.settings.screen = Screen::Primary;
    store->state.rail_height = c.rail_height;
    desktop.manage(store);
    shell::WindowOptions dock;
    dock.label = "floating";
    dock.visible = false;
    ASSERT_TRUE(desktop.create_window(dock).ok());
    // Choosing placement on a fresh desktop must reproduce the pure `dock_rect` result for the
    // same row.
    ASSERT_TRUE(place_dock(desktop, true).ok()) << c.what;
    const auto* w = desktop.window("floating");
    EXPECT_EQ((PhysicalRect{w->position.x, w->position.y, w->size.width, w->size.height}), c.expected) << c.what;
  }
}

TEST_F(DockPlacement, ChoosesTheMonitorByScreenThenFallsBack) {
  auto chosen = [&](Screen screen) {
    auto m = choose_dock_monitor(sim, "floating", screen);
    return m ? m->name : std::string("none");
  };
  // Main resolves to the monitor holding the main window at (-2000, 0).
  EXPECT_EQ(chosen(Screen::Main), "left");
  EXPECT_EQ(chosen(Screen::Primary), "primary");
  sim.set_pointer({-100, 500});
  EXPECT_EQ(chosen(Screen::Pointer), "left");

  // Off every monitor: the dock's own monitor, then main's, then the primary.
  sim.set_pointer({50000, 50000});
  // With the pointer off every monitor, the dock's own monitor is used next.
  put("floating", {-1000, 100}, {80, 320});
  EXPECT_EQ(chosen(Screen::Pointer), "left");
  put("floating", {50000, 0}, {80, 320});
  put("main", {-2000, 0}, {800, 600});
  EXPECT_EQ(chosen(Screen::Pointer), "left") << "main's monitor";
  put("main", {50000, 0}, {800, 600});
  // With main off every monitor too, Main falls back to the primary.
  EXPECT_EQ(chosen(Screen::Main), "primary");
  sim.fail_call("cursor_position", "no pointer");
  sim.fail_call("current_monitor", "no monitor query");
  // Failed pointer and monitor queries are not errors; the primary monitor is still used.
  EXPECT_EQ(chosen(Screen::Pointer), "primary");
  sim.fail_call("primary_monitor", "no primary");
  // Only when the primary query also fails does the choice come back empty.
  EXPECT_EQ(chosen(Screen::Primary), "none");
}

TEST_F(DockPlacement, ChoosingPlacesOnTheChosenMonitorCentred) {
  ASSERT_TRUE(place_dock(sim, true).ok());
  // On the left monitor: x = 0 - 18 - 120 = -138, and y = -200 + (1560 - 480) / 2 = 340.
  EXPECT_EQ(rect("floating"), (PhysicalRect{-138, 340, 120, 480})) << "main is on the left monitor at scale 1.5";
  // The size is set before the position, each as one logged call.
  EXPECT_EQ(moves(), (std::vector<std::string>{"set_size floating 120x480", "set_position floating -138,340"}));

  settings([](FloatingSettings& s) { s.screen = Screen::Primary; });
  ASSERT_TRUE(place_dock(sim, true).ok());
  EXPECT_EQ(rect("floating"), (PhysicalRect{1828, 360, 80, 320}));
}

TEST_F(DockPlacement, KeepingHoldsTheMonitorEdgeAndCentre) {
  put("floating", {1000, 100}, {80, 320});
  rail_height(200);
  ASSERT_TRUE(place_dock(sim, false).ok());
  // The old centre is 100 + 160 = 260, so the new top is 260 - 100 = 160. The right border 1080
  // keeps x at 1000.
  EXPECT_EQ(rect("floating"), (PhysicalRect{1000, 160, 80, 200})) << "centre 260 kept while the height changed";

  settings([](FloatingSettings& s) { s.autoHide = true; });
  ASSERT_TRUE(place_dock(sim, false).ok());
  EXPECT_EQ(rect("floating"), (PhysicalRect{1840, 160, 80, 200})) << "auto-hide brings it flush to the edge";

  sim.clear_call_log();
  ASSERT_TRUE(place_dock(sim, false).ok());
  // Placing a dock already at its target issues no moves.
  EXPECT_TRUE(moves().empty()) << "a dock at its target gets no size or position change";

  // Off every monitor, the dock goes to main's monitor.
  put("floating", {50000, 0}, {80, 320});
  ASSERT_TRUE(place_dock(sim, false).ok());
  // Off every monitor, the dock lands on main's scale-1.5 monitor, hence width 120.
  EXPECT_EQ(rect("floating").width, 120u);
}

TEST_F(DockPlacement, Failures) {
  sim.fail_call("outer_position", "no position");
  auto kept = place_dock(sim, false);
  ASSERT_FALSE(kept.ok());
  // The failing call's own message is passed through unchanged.
  EXPECT_EQ(kept.error(), "no position");
  sim.clear_failures();

  sim.fail_call("current_monitor", "no monitor query");
  sim.fail_call("primary_monitor", "no primary");
  // Both placement modes report the same error when no monitor can be found.
  for (bool choose : {true, false}) {
    auto none = place_dock(sim, choose);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "No display available");
  }
  sim.clear_failures();

  // A store but no "floating" window gives its own error.
  shell::sim::SimShell empty;
  empty.manage(std::make_shared<FloatingStore>());
  auto missing = place_dock(empty, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Floating workers is unavailable");
}

TEST_F(DockPlacement, ApplyingARectangleStopsAtTheFirstFailure) {
  const PhysicalRect before = rect("floating");
  sim.fail_call("set_size", "cannot resize");
  auto resized = apply_window_rect(sim, "floating", {5, 6, 70, 80});
  ASSERT_FALSE(resized.ok());
  EXPECT_EQ(resized.error(), "cannot resize");
  EXPECT_EQ(rect("floating"), before);
  // A failed resize returns before any move is attempted.
  EXPECT_EQ(moves(), std::vector<std::string>{"set_size floating 70x80"}) << "no move after a failed resize";

  sim.clear_failures();
  sim.fail_call("set_position", "cannot move");
  auto moved = apply_window_rect(sim, "floating", {5, 6, 70, 80});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "cannot move");
  // A failed move does not undo the size already applied.
  EXPECT_EQ(rect("floating"), (PhysicalRect{before.x, before.y, 70, 80})) << "the size change stays";

  sim.clear_failures();
  sim.fail_call("inner_size", "no size");
  // `apply_window_rect` also needs the window's inner size, so failing that query fails the whole
  // call.
  EXPECT_EQ(apply_window_rect(sim, "floating", {5, 6, 70, 80}).error(), "no size");
}

TEST_F(DockPlacement, ConversationOpensBesideTheDock) {
  put("floating", {1828, 360}, {80, 320});
  ASSERT_TRUE(place_floating_chat(sim).ok());
  EXPECT_EQ(rect("floating-chat"), (PhysicalRect{1388, 210, 440, 620}));
  ASSERT_TRUE(focus_window(sim, "floating-chat").ok());
  EXPECT_TRUE(sim.window("floating-chat")->focused);

  // On the left monitor the scale is 1.5 and there is no room left of a dock at its border.
  put("floating", {-2880, 340}, {120, 480});
  ASSERT_TRUE(place_floating_chat(sim).ok());
  // The dock is at the monitor's left border, so the chat starts at -2880 + 120 = -2760. Its top
  // is (340 + 240) - 465 = 115.
  EXPECT_EQ(rect("floating-chat"), (PhysicalRect{-2760, 115, 660, 930}));

  put("floating", {50000, 0}, {80, 320});
  // A dock off every monitor gives no display rather than a fallback.
  EXPECT_EQ(place_floating_chat(sim).error(), "No display available");
  sim.fail_call("current_monitor", "no monitor query");
  // Here a failed monitor query is reported as the error itself, unlike dock placement.
  EXPECT_EQ(place_floating_chat(sim).error(), "no monitor query");
}

TEST(ConversationPlacement, NeedsBothWindows) {
  // Each case opens only one of the two windows and expects the error naming the other.
  for (auto [labels, error] : std::initializer_list<std::pair<std::vector<const char*>, const char*>>{
           {{"floating-chat"}, "Missing worker rail"}, {{"floating"}, "Missing worker chat"}}) {
    shell::sim::SimShell sim;
    for (const char* label : labels) {
      shell::WindowOptions options;
      options.label = label;
      ASSERT_TRUE(sim.create_window(options).ok());
    }
    auto placed = place_floating_chat(sim);
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error(), error);
  }
}

}  // namespace
}  // namespace workers::floating
