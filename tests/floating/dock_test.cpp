/*
 * Exercises the floating dock and its conversation panel on a simulated desktop with two
 * side-by-side monitors: the show rule, layout reports and placement, panel requests with
 * revisions and broadcasts, the pointer watcher and reveal timing, lost monitors, the on/off
 * switch and settings files, and window set-up and events. Fixture tests get main from SetUp and
 * then call make_windows or shown_dock before they drive the floating functions and read back
 * state(), window rects and the sim's call log. The show rule, pointer zone and watcher tests run
 * on plain values, scripted ports and a fake clock. An fsync interposer counts disk flushes by
 * thread.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/args.h"
#include "floating/commands.h"
#include "floating/dock_switch.h"
#include "floating/focus.h"
#include "floating/geometry.h"
#include "floating/panel.h"
#include "floating/pointer.h"
#include "floating/settings_files.h"
#include "floating/setup.h"
#include "floating/visibility.h"
#include "shell/hotkeys.h"
#include "shell/sim/folders.h"
#include "shell/sim/sim_shell.h"
#include "windows/windows.h"

// Every fsync of this test program passes here, so a test can see which thread waited
// for the disk.
namespace {
// The thread whose flushes are counted on their own; while it holds a default id, no running
// thread matches it, so every flush counts as elsewhere.
std::atomic<std::thread::id> g_sync_watched_thread{};
std::atomic<int> g_syncs_on_watched{0}, g_syncs_elsewhere{0};
}  // namespace

// Because it is defined in the test program, this fsync takes the place of the C library's for the
// program's own calls; dlsym with RTLD_NEXT finds the next definition, so each call is still
// forwarded to it.
extern "C" int fsync(int fd) {
  // Looked up once, on the first flush, when the static is initialised.
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  (std::this_thread::get_id() == g_sync_watched_thread.load() ? g_syncs_on_watched : g_syncs_elsewhere)++;
  return real(fd);
}

namespace workers::floating {
namespace {

using namespace std::chrono_literals;
using shell::Monitor;
using shell::PhysicalRect;

// Monitors are given as name, position, size, work area and scale; each work area stops 40 px
// above the bottom, and kRight starts where kPrimary ends, at x 1920.
const Monitor kPrimary{"primary", {0, 0}, {1920, 1080}, {0, 0, 1920, 1040}, 1.0};
const Monitor kRight{"right", {1920, 0}, {1920, 1080}, {1920, 0, 1920, 1040}, 1.0};
// A panel request without a channel; other_channel in PanelTransitions differs from it only in
// that last field.
const FloatingPanel kP{"u", "o", "w", std::nullopt};

// Each call names a new folder under the gtest temp dir, made distinct by the process id and a
// counter, and removes anything left there. The folder itself is not created, which lets a test
// put a file in its place.
std::filesystem::path fresh_dir(const std::string& name) {
  static std::atomic<int> n{0};
  auto dir = std::filesystem::path(::testing::TempDir()) / ("dock-" + name + "-" + std::to_string(::getpid()) + "-" +
                                                             std::to_string(n++));
  std::filesystem::remove_all(dir);
  return dir;
}

// Text mode; a missing file yields an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The dock on a simulated desktop: main, the two floating windows as set-up makes them,
// and a data folder of its own. Calls from the test thread are main-thread calls.
class Dock : public ::testing::Test {
 protected:
  // Both monitors are attached, with the first marked as primary. The store is managed and the
  // data folder pointed at dir before any floating call reads them, and main is created visible.
  void SetUp() override {
    sim.add_monitor(kPrimary, true);
    sim.add_monitor(kRight);
    sim.add_plugin(shell::Plugin::GlobalShortcut);
    sim.manage(std::make_shared<FloatingStore>());
    shell::sim::folders(sim).set_app_data_dir(dir);
    shell::WindowOptions main;
    main.label = "main";
    main.visible = true;
    ASSERT_TRUE(sim.create_window(main).ok());
  }
  // Creates both floating windows with the options set-up uses: 80x320 for the dock and 440x620
  // for the chat. The floating event handlers are attached so that window events sent through sim
  // reach the floating code.
  void make_windows() {
    auto dock = floating_window_options(kDockWindow, kDockRoute, kDockTitle, 80, 320);
    dock.event_handlers.push_back(on_floating_window_event);
    ASSERT_TRUE(sim.create_window(dock).ok());
    auto chat = floating_window_options(kChatWindow, kChatRoute, kChatTitle, 440, 620);
    chat.event_handlers.push_back(on_floating_chat_window_event);
    ASSERT_TRUE(sim.create_window(chat).ok());
  }
  // A dock that is on, has reported its layout and stands shown at the right edge.
  void shown_dock() {
    make_windows();
    // The 320 report that follows is the first one, so an enabled dock is placed at the right edge
    // and shown.
    edit([](FloatingState& s) { s.enabled = true; });
    ASSERT_TRUE(set_floating_layout(sim, 320).ok());
    ASSERT_TRUE(sim.window(kDockWindow)->visible);
  }
  void edit(const std::function<void(FloatingState&)>& change) {
    // Edits take the store's mutex, the same one the floating code locks around the state.
    std::lock_guard lock(sim.state<FloatingStore>().mutex);
    change(sim.state<FloatingStore>().state);
  }
  FloatingState state() { return floating_state_snapshot(sim); }
  // The state broadcasts the desktop was asked to send, since the log was last cleared.
  int broadcasts() {
    // The log holds every other call as well, so tests compare counts taken before and after an
    // action; each exact match adds one through the bool's conversion.
    int n = 0;
    for (const auto& call : sim.call_log()) n += call == std::string("emit ") + kFloatingStateEvent;
    return n;
  }
  PhysicalRect rect(const char* label) {
    // Position and size in physical pixels; the label must name an existing window, because the
    // pointer is dereferenced.
    const auto* w = sim.window(label);
    return {w->position.x, w->position.y, w->size.width, w->size.height};
  }
  bool logged(const std::string& prefix) {
    for (const auto& call : sim.call_log())
      if (call.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // dir is declared before sim, so it is already set when SetUp runs; each fixture gets a folder
  // of its own.
  std::filesystem::path dir = fresh_dir("sim");
  shell::sim::SimShell sim;
};

TEST(DockShowRule, TruthTable) {
  struct Row {
    bool enabled, ready, hide_with_main, main_focused, expanded, active, only_when_active, shown;
  };
  // Reading the rows: the dock shows when enabled and ready; hideWithMain hides it while main has
  // focus, even with a panel open; onlyWhenActive hides it unless the workers are active or a
  // panel is expanded; main's focus on its own changes nothing.
  const Row rows[] = {
      {true, true, false, false, false, false, false, true},   {false, true, false, false, true, true, false, false},
      {true, false, false, false, true, true, false, false},  {true, true, true, true, true, true, false, false},
      {true, true, true, false, false, false, false, true},   {true, true, false, true, false, false, false, true},
      {true, true, false, false, false, false, true, false},  {true, true, false, false, true, false, true, true},
      {true, true, false, false, false, true, true, true},
  };
  for (const Row& r : rows) {
    FloatingState s;
    s.enabled = r.enabled, s.ready = r.ready, s.main_focused = r.main_focused, s.expanded = r.expanded;
    s.active = r.active, s.settings.hideWithMain = r.hide_with_main, s.settings.onlyWhenActive = r.only_when_active;
    // &r - rows prints the index of the row when a check fails.
    EXPECT_EQ(dock_should_show(s), r.shown) << &r - rows;
  }
}

TEST_F(Dock, LayoutClampsPlacesOnFirstReportAndThenKeepsTheCentre) {
  make_windows();
  // Switched off: the first report places the hidden dock and leaves it hidden.
  ASSERT_TRUE(set_floating_layout(sim, 100).ok());
  // A report of 100 is raised to 140; of the reports below, 1000 is cut to 600 while 140 and 600
  // are kept.
  EXPECT_EQ(state().rail_height, 140u);
  EXPECT_TRUE(state().ready);
  EXPECT_FALSE(sim.window(kDockWindow)->visible);
  // x is 1920 - 80 - 12, 12 px in from the right edge. y centres the 140 px rail in the 1040 px
  // work area: (1040 - 140) / 2 = 450, so the centre is 450 + 70 = 520, and a 600 px rail later
  // starts at 520 - 300 = 220.
  EXPECT_EQ(rect(kDockWindow), (PhysicalRect{1828, 450, 80, 140}));
  for (auto [in, stored] : {std::pair{140u, 140u}, {600u, 600u}, {1000u, 600u}}) {
    ASSERT_TRUE(set_floating_layout(sim, in).ok());
    EXPECT_EQ(state().rail_height, stored);
  }
  // Later reports grow the dock about its centre (520).
  EXPECT_EQ(rect(kDockWindow), (PhysicalRect{1828, 220, 80, 600}));
  // Layout reports change neither the revision nor the broadcast count, unlike panel and settings
  // changes.
  EXPECT_EQ(broadcasts(), 0) << "a layout report broadcasts nothing";
  EXPECT_EQ(state().revision, 0u);
}

TEST_F(Dock, FirstReportShowsAnEnabledDockAndTheMissingDockIsUnavailable) {
  // Before make_windows there is no dock window to place, so the report fails with
  // kFloatingUnavailable.
  EXPECT_EQ(set_floating_layout(sim, 320).error(), kFloatingUnavailable);
  EXPECT_TRUE(state().ready) << "a failed placement still counts the report";
  make_windows();
  // ready is cleared again so that the next report counts as the first one, which shows an enabled
  // dock.
  edit([](FloatingState& s) { s.enabled = true; s.ready = false; });
  ASSERT_TRUE(set_floating_layout(sim, 320).ok());
  EXPECT_TRUE(sim.window(kDockWindow)->visible);
  // A 320 px rail centred in 1040 px: (1040 - 320) / 2 = 360.
  EXPECT_EQ(rect(kDockWindow), (PhysicalRect{1828, 360, 80, 320}));

  // Already as it should be: no window call beyond the visibility query.
  sim.clear_call_log();
  ASSERT_TRUE(apply_dock_visibility(sim).ok());
  // Only the visibility query is logged: a dock that is already visible, as the rule wants, gets
  // no show or hide call.
  EXPECT_EQ(sim.call_log(), std::vector<std::string>{"is_visible floating"});
}

TEST_F(Dock, HideWithMainFollowsTheMainWindowsFocusAndClosesThePanelFirst) {
  shown_dock();
  edit([](FloatingState& s) { s.settings.hideWithMain = true; });
  // A panel is opened first so that the focus change can be seen closing it.
  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  const uint64_t revision = state().revision;

  // With hideWithMain, main gaining focus hides the dock and closes the open panel, and the
  // closing counts as one revision.
  on_main_window_focus(sim, true);
  EXPECT_FALSE(sim.window(kDockWindow)->visible);
  EXPECT_FALSE(state().expanded);
  EXPECT_EQ(state().revision, revision + 1);
  on_main_window_focus(sim, false);
  // Losing the focus shows the dock again.
  EXPECT_TRUE(sim.window(kDockWindow)->visible);

  // Off: only the flag changes.
  edit([](FloatingState& s) { s.settings.hideWithMain = false; });
  sim.clear_call_log();
  on_main_window_focus(sim, true);
  EXPECT_TRUE(state().main_focused);
  EXPECT_TRUE(sim.call_log().empty());
}

TEST_F(Dock, RevealMakesTheDockClickThroughAndBroadcastsWithoutARevision) {
  shown_dock();
  // An unrevealed dock ignores the cursor, so clicks pass through to whatever lies beneath it.
  ASSERT_TRUE(set_dock_revealed(sim, false).ok());
  EXPECT_TRUE(sim.window(kDockWindow)->ignore_cursor);
  EXPECT_FALSE(state().revealed);
  ASSERT_TRUE(set_dock_revealed(sim, true).ok());
  EXPECT_FALSE(sim.window(kDockWindow)->ignore_cursor);
  // Each reveal change broadcasts the state, yet neither one counts as a revision.
  EXPECT_EQ(broadcasts(), 2);
  EXPECT_EQ(state().revision, 0u);
}

// ---- Conversation panel ----

TEST_F(Dock, PanelTransitions) {
  make_windows();
  const FloatingPanel other_channel{"u", "o", "w", "c"};
  const FloatingPanel empty_worker{"u", "o", "", std::nullopt};
  const FloatingPanel no_worker{"u", "o", std::nullopt, std::nullopt};
  struct Step {
    const char* what;
    bool enabled;
    std::optional<FloatingPanel> request;
    bool toggle;
    std::optional<uint64_t> expected;  // relative: nullopt none; else revision + value - 1
    std::optional<FloatingPanel> after;
    bool counted;
  };
  // Each step sets enabled, applies the request and checks panel, expanded, revision and
  // broadcasts. A stale revision is refused without a count. A toggle opens a request that differs
  // from the open panel, even if only in its channel, and closes one equal to it. An empty worker
  // and an absent one count as different panels. An off dock ends with no panel. The other steps
  // each count once, even when nothing visible changes.
  const Step steps[] = {
      {"open P", true, kP, true, std::nullopt, kP, true},
      {"stale revision", true, std::nullopt, false, 0, kP, false},
      {"P again, no toggle", true, kP, false, 1, kP, true},
      {"only the channel differs", true, other_channel, true, std::nullopt, other_channel, true},
      {"toggle the open one", true, other_channel, true, std::nullopt, std::nullopt, true},
      {"toggle with none open", true, std::nullopt, true, std::nullopt, std::nullopt, true},
      {"empty worker", true, empty_worker, false, std::nullopt, empty_worker, true},
      {"absent is not empty", true, no_worker, true, std::nullopt, no_worker, true},
      {"dock off", false, kP, false, std::nullopt, std::nullopt, true},
  };
  for (const Step& step : steps) {
    edit([&](FloatingState& s) { s.enabled = step.enabled; });
    const FloatingState before = state();
    const int sent = broadcasts();
    std::optional<uint64_t> expected;
    // Turns the table's relative value into a revision number: 1 gives the current one, and 0
    // gives the one before it, which the stale step sends.
    if (step.expected) expected = before.revision + *step.expected - 1;
    ASSERT_TRUE(apply_floating_panel(sim, step.request, step.toggle, expected).ok()) << step.what;
    const FloatingState after = state();
    EXPECT_EQ(after.panel, step.after) << step.what;
    // In every step, expanded matches whether a panel is open.
    EXPECT_EQ(after.expanded, step.after.has_value()) << step.what;
    EXPECT_EQ(after.revision, before.revision + (step.counted ? 1 : 0)) << step.what;
    // A counted step raises the revision and broadcasts exactly once, together.
    EXPECT_EQ(broadcasts(), sent + (step.counted ? 1 : 0)) << step.what;
  }
}

TEST_F(Dock, ClosingThePanelHidesItsWindowAndAFailedHideIsAnsweredWithoutBroadcast) {
  shown_dock();
  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  // The chat window reports the current revision, and that is what lets it show.
  ASSERT_TRUE(show_floating_panel(sim, kChatWindow, state().revision).ok());
  ASSERT_TRUE(sim.window(kChatWindow)->visible);
  // Hiding the chat fails from here on, after the state has already been changed.
  sim.fail_call("hide", "cannot hide");
  const int sent = broadcasts();
  // The hide's error text is answered as it is, and no broadcast goes out for the closing.
  EXPECT_EQ(apply_floating_panel(sim, std::nullopt, false, std::nullopt).error(), "cannot hide");
  EXPECT_FALSE(state().expanded) << "the change stays";
  EXPECT_EQ(broadcasts(), sent);
  sim.clear_failures();
  // With the failures cleared, the same close request succeeds and hides the chat.
  ASSERT_TRUE(apply_floating_panel(sim, std::nullopt, false, std::nullopt).ok());
  EXPECT_FALSE(sim.window(kChatWindow)->visible);
}

TEST_F(Dock, ShowPanelOnlyForTheCurrentRevisionFromTheConversationSurface) {
  shown_dock();
  // The dock, main and palette are all refused with kOnlyChatReports; only the chat window's label
  // is accepted below.
  for (const char* caller : {"floating", "main", "palette"})
    EXPECT_EQ(show_floating_panel(sim, caller, 0).error(), kOnlyChatReports);
  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  const uint64_t current = state().revision;

  // A report one revision behind is answered ok but changes nothing.
  ASSERT_TRUE(show_floating_panel(sim, kChatWindow, current - 1).ok());
  EXPECT_FALSE(sim.window(kChatWindow)->visible) << "an outdated report is ignored";

  ASSERT_TRUE(show_floating_panel(sim, kChatWindow, current).ok());
  EXPECT_TRUE(sim.window(kChatWindow)->visible);
  EXPECT_TRUE(sim.window(kChatWindow)->focused);
  // x 1828 - 440 = 1388 puts the chat flush against the dock's left side. The dock's centre is 360
  // + 160 = 520, so the 620 px chat starts at 520 - 310 = 210.
  EXPECT_EQ(rect(kChatWindow), (PhysicalRect{1828 - 440, 210, 440, 620})) << "beside the dock, centred on it";

  // Already shown: focus only.
  sim.clear_call_log();
  ASSERT_TRUE(show_floating_panel(sim, kChatWindow, current).ok());
  EXPECT_FALSE(logged("set_position"));
  // A second report for a chat that is already shown only focuses it; no set_position call is
  // logged.
  EXPECT_TRUE(logged("set_focus floating-chat"));

  // Dock off: the report is ignored.
  ASSERT_TRUE(apply_floating_panel(sim, std::nullopt, false, std::nullopt).ok());
  // The panel is closed first and the dock is then switched off in the state directly, so the
  // later report meets an off dock.
  edit([](FloatingState& s) { s.enabled = false; });
  sim.clear_call_log();
  ASSERT_TRUE(show_floating_panel(sim, kChatWindow, state().revision).ok());
  EXPECT_FALSE(logged("show"));
}

TEST_F(Dock, OnlyFloatingSurfacesStartADrag) {
  make_windows();
  // main and palette are refused by their labels; the dock and chat each start one drag on their
  // own window.
  for (const char* caller : {"main", "palette"}) EXPECT_EQ(start_floating_drag(sim, caller).error(), kOnlyFloatingDrags);
  ASSERT_TRUE(start_floating_drag(sim, kDockWindow).ok());
  ASSERT_TRUE(start_floating_drag(sim, kChatWindow).ok());
  EXPECT_EQ(sim.window(kDockWindow)->drags, 1);
  EXPECT_EQ(sim.window(kChatWindow)->drags, 1);
}

// ---- Pointer watcher ----

TEST(DockPointerZone, NearTable) {
  const Monitor plain = kPrimary;  // work area ends where the monitor does, on the right
  // A panel on the dock's side: the work area stops 48 px (right) or 64 px (left) short.
  const Monitor panel_right{"panel right", {0, 0}, {1920, 1080}, {0, 0, 1872, 1040}, 1.0};
  const Monitor panel_left{"panel left", {0, 0}, {1920, 1080}, {64, 0, 1856, 1040}, 1.0};
  const Monitor second{"second", {1920, 0}, {1920, 1080}, {1920, 0, 1872, 1040}, 1.0};
  struct Case {
    const char* what;
    const Monitor& monitor;
    bool revealed;
    Edge edge;
    PhysicalRect dock;
    double px, py;
    bool near;
  };
  // revealed_dock sits 12 px in from the right edge and hidden_dock sits flush with it at 1920 -
  // 80. The panel docks stand against their work areas, at 1872 - 80 = 1792 and at 64.
  const PhysicalRect revealed_dock{1828, 360, 80, 320}, hidden_dock{1840, 360, 80, 320};
  const PhysicalRect left_dock{0, 360, 80, 320}, panel_right_dock{1792, 360, 80, 320};
  const PhysicalRect panel_left_dock{64, 360, 80, 320}, second_dock{3712, 360, 80, 320};
  // Revealed: 1828 - 24 = 1804 is near and 1803 is not; 360 - 24 = 336 above is near, and 680 + 25
  // = 705 below is not. Hidden on the right, the band runs from 1920 - 4 = 1916 to the monitor's
  // last pixel, so 1915 is out; on the left it runs up to 0 + 4, so 4 is in and 5 is out. A panel
  // in the work area does not move the band off the monitor's own edge, and 1919 on the first
  // monitor lies outside the second monitor's band.
  const Case cases[] = {
      {"24 px left of a revealed dock", plain, true, Edge::Right, revealed_dock, 1804, 500, true},
      {"25 px left of a revealed dock", plain, true, Edge::Right, revealed_dock, 1803, 500, false},
      {"24 px above", plain, true, Edge::Right, revealed_dock, 1850, 336, true},
      {"25 px below", plain, true, Edge::Right, revealed_dock, 1850, 705, false},
      {"hidden: inside the edge band", plain, false, Edge::Right, hidden_dock, 1916, 500, true},
      {"hidden: last pixel", plain, false, Edge::Right, hidden_dock, 1919.5, 500, true},
      {"hidden: just outside the band", plain, false, Edge::Right, hidden_dock, 1915, 500, false},
      {"hidden: on the next monitor", plain, false, Edge::Right, hidden_dock, 2500, 500, false},
      {"hidden: at the edge above the span", plain, false, Edge::Right, hidden_dock, 1918, 300, false},
      {"hidden left: band", plain, false, Edge::Left, left_dock, 4, 500, true},
      {"hidden left: past the band", plain, false, Edge::Left, left_dock, 5, 500, false},
      {"hidden left: on the monitor to the left", plain, false, Edge::Left, left_dock, -3, 500, false},
      {"panel right: pointer thrown to 1919", panel_right, false, Edge::Right, panel_right_dock, 1919, 500, true},
      {"panel right: 1916", panel_right, false, Edge::Right, panel_right_dock, 1916, 500, true},
      {"panel right: on the panel, off the band", panel_right, false, Edge::Right, panel_right_dock, 1900, 500,
       false},
      {"panel right: the work area's edge", panel_right, false, Edge::Right, panel_right_dock, 1871, 500, false},
      {"panel right: first pixel of the next monitor", panel_right, false, Edge::Right, panel_right_dock, 1920, 500,
       false},
      {"panel left: pointer thrown to 0", panel_left, false, Edge::Left, panel_left_dock, 0, 500, true},
      {"panel left: 63, on the panel", panel_left, false, Edge::Left, panel_left_dock, 63, 500, false},
      {"panel left: the monitor to the left", panel_left, false, Edge::Left, panel_left_dock, -1, 500, false},
      {"second monitor, panel right: its edge", second, false, Edge::Right, second_dock, 3839, 500, true},
      {"second monitor, left edge band is the first monitor's", second, false, Edge::Right, second_dock, 1919, 500,
       false},
  };
  for (const Case& c : cases) {
    FloatingState s;
    s.revealed = c.revealed;
    s.settings.edge = c.edge;
    EXPECT_EQ(pointer_near_dock(s, c.monitor, c.dock, c.px, c.py), c.near) << c.what;
  }
  FloatingState scaled;
  scaled.revealed = false;
  const Monitor at_1_5{"scaled", {0, 0}, {2880, 1620}, {0, 0, 2880, 1560}, 1.5};
  // At scale 1.5 the band widens to 4 × 1.5 = 6 px: 2880 - 6 = 2874 is in and 2873 is out.
  EXPECT_TRUE(pointer_near_dock(scaled, at_1_5, {2760, 540, 120, 480}, 2874, 600));
  EXPECT_FALSE(pointer_near_dock(scaled, at_1_5, {2760, 540, 120, 480}, 2873, 600));
}

TEST(DockPointerZone, HidesOnlyAfter700msAwayWithAFakeClock) {
  const Clock::time_point t0{};
  FloatingState s;
  // The arguments are the state, whether the pointer is near, the instant carried so far and now.
  // The answer holds a new instant and any reveal change.
  auto first = decide_reveal(s, false, std::nullopt, t0);
  EXPECT_EQ(first.away_since, t0);
  EXPECT_FALSE(first.set_revealed);
  EXPECT_FALSE(decide_reveal(s, false, t0, t0 + 699ms).set_revealed);
  // Exactly 700 ms away hides a revealed dock, while 699 ms does not; the instant t0 is kept.
  auto late = decide_reveal(s, false, t0, t0 + 700ms);
  EXPECT_EQ(late.set_revealed, false);
  EXPECT_EQ(late.away_since, t0);

  // Back within the margin: the timer starts anew.
  auto back = decide_reveal(s, true, t0, t0 + 600ms);
  EXPECT_FALSE(back.set_revealed);
  EXPECT_FALSE(back.away_since);

  // Hidden and away: the instant stays; attention or an open panel reveals.
  s.revealed = false;
  // While the dock is hidden and the pointer away, nothing changes and the first instant is kept,
  // however long ago it was.
  EXPECT_EQ(decide_reveal(s, false, t0, t0 + 5s).away_since, t0);
  EXPECT_FALSE(decide_reveal(s, false, t0, t0 + 5s).set_revealed);
  // A near pointer, needs_attention and an open panel each ask a hidden dock to reveal.
  EXPECT_EQ(decide_reveal(s, true, t0, t0).set_revealed, true);
  s.needs_attention = true;
  EXPECT_EQ(decide_reveal(s, false, t0, t0).set_revealed, true);
  s.needs_attention = false, s.expanded = true;
  EXPECT_EQ(decide_reveal(s, false, t0, t0).set_revealed, true);
  // A clock that went back counts as no time gone.
  s.expanded = false, s.revealed = true;
  // A now earlier than the instant gives no elapsed time, so a revealed dock stays revealed.
  EXPECT_FALSE(decide_reveal(s, false, t0 + 1s, t0).set_revealed);
}

TEST(DockPointerWatcher, CadenceAndTheInstantAcrossIdleAndFailedSteps) {
  // A scripted run: the state each look reads, and the answer of each step.
  FloatingState off, hiding, following;
  hiding.enabled = following.enabled = true;
  hiding.settings.autoHide = true;
  following.settings.screen = Screen::Pointer;
  // Three kinds of state: off; on and auto-hiding or following the pointer; and on but doing
  // neither.
  FloatingState on_but_still = hiding;
  on_but_still.settings.autoHide = false;  // on, neither hiding nor following
  const Clock::time_point t0{}, t1 = t0 + 1s;
  const std::vector<FloatingState> looks = {off,    hiding,    hiding,       hiding, hiding, off,
                                            hiding, following, on_but_still, hiding, hiding};
  // Seven step answers, the second of them a failure.
  std::vector<StepAnswer> answers = {StepAnswer(std::optional(t0)), StepAnswer(fail("No display available")),
                                     StepAnswer(std::optional(t0)), StepAnswer(std::optional(t1)),
                                     StepAnswer(std::optional(t1)), StepAnswer(std::optional<Clock::time_point>()),
                                     StepAnswer(std::optional(t0))};
  std::size_t look = 0, answered = 0;
  std::vector<long> sleeps;
  std::vector<std::optional<Clock::time_point>> handed;
  // The ports read the state, sleep for a period and say whether to go on, and run one step with
  // the instant carried so far.
  WatcherPorts ports{[&] { return looks.at(look++); },
                     [&](std::chrono::milliseconds period) {
                       sleeps.push_back(period.count());
                       return look < looks.size();
                     },
                     [&](std::optional<Clock::time_point> away,
                         std::optional<WaitingDock>*) -> std::optional<StepAnswer> {
                       handed.push_back(away);
                       return answers.at(answered++);
                     }};
  testing::internal::CaptureStderr();
  run_pointer_watcher(ports);
  // A failed step prints one line to stderr and does not end the run.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[workers] floating pointer: No display available\n");
  // The sleep is 500 ms after a look with nothing to step (off, or on but still) and 80 ms
  // otherwise. Each look sleeps before it steps, so the eleventh look ends the run on its sleep
  // and the seven answers are enough.
  EXPECT_EQ(sleeps, (std::vector<long>{500, 80, 80, 80, 80, 500, 80, 80, 500, 80, 80}));
  const std::vector<std::optional<Clock::time_point>> want = {
      std::nullopt,  // the first step knows no instant
      t0,            // the instant the first step answered
      t0,            // kept after the failed step
      t0,            // answered t0 again
      std::nullopt,  // forgotten while the dock was off
      t1,            // following the pointer steps too
      std::nullopt,  // forgotten while on but neither hiding nor following
  };
  // Steps come at looks 1 to 4, 6, 7 and 9. Each answer is handed to the next step, except that a
  // failure keeps the instant from before it and a look with nothing to step drops the instant; so
  // t1 from the fourth answer is dropped by the off look before the next step.
  EXPECT_EQ(handed, want);
}

TEST(DockPointerWatcher, WithNothingToWatchItWaitsForAChangeInsteadOfLooking) {
  FloatingState off, still, hiding;
  still.enabled = hiding.enabled = true;
  hiding.settings.autoHide = true;
  // The looks are off, on but still, auto-hiding, and off again.
  const std::vector<FloatingState> looks = {off, still, hiding, off};
  std::size_t look = 0, waits = 0, steps = 0;
  std::vector<long> sleeps;
  WatcherPorts ports{[&] { return looks.at(look++); },
                     [&](std::chrono::milliseconds period) {
                       sleeps.push_back(period.count());
                       return look < looks.size();
                     },
                     [&](std::optional<Clock::time_point>, std::optional<WaitingDock>*) -> std::optional<StepAnswer> {
                       ++steps;
                       return StepAnswer(std::optional<Clock::time_point>());
                     }};
  // With wait_for_change set, a look with nothing to step blocks on it instead of sleeping; its
  // answer, like the sleep's, says whether to go on.
  ports.wait_for_change = [&] {
    ++waits;
    return look < looks.size();
  };
  // Trace: off waits, still waits, hiding sleeps 80 ms and steps once, and the final off's wait
  // returns false, which ends the run.
  run_pointer_watcher(ports);
  EXPECT_EQ(waits, 3u) << "off, on but still, and off again each wait for a change";
  EXPECT_EQ(sleeps, std::vector<long>{80}) << "only the auto-hiding dock is looked at on a period";
  EXPECT_EQ(steps, 1u);
}

TEST(DockPointerWatcher, AWaitingHiddenDockLeavesTheMainThreadAloneUntilThePointerComes) {
  FloatingState hiding;
  hiding.enabled = hiding.ready = true;
  hiding.revealed = false;
  hiding.settings.autoHide = true;
  // A waiting dock holds the state, monitor and rect that a step left hidden; while it stands,
  // looks are compared against it instead of being stepped.
  const WaitingDock waiting{hiding, kPrimary, {1840, 360, 80, 320}};
  FloatingState attention = hiding;
  attention.needs_attention = true;
  // Per look: the state, the pointer, the clock.
  struct Look {
    FloatingState state;
    shell::PhysicalPosition pointer;
    std::chrono::milliseconds at;
  };
  const std::vector<Look> looks = {
      {hiding, {500, 500}, 0ms},      // a step: it leaves the dock waiting
      {hiding, {500, 500}, 80ms},     // the pointer far: no step
      {hiding, {1800, 500}, 160ms},   // near the dock but not in the band: no step
      {hiding, {1918, 500}, 240ms},   // in the band: a step
      {hiding, {500, 500}, 320ms},    // waiting again (the step said so): no step
      {attention, {500, 500}, 400ms}, // the state changed: a step
      {hiding, {500, 500}, 480ms},    // that step left nothing waiting: a step
      {hiding, {500, 500}, 560ms},    // no step
      {hiding, {500, 500}, 1000ms},   // trusted 500 ms: a step again
      {hiding, {500, 500}, 1080ms},   // (the run ends before this one)
  };
  // Whether each of the five steps, in order, leaves that waiting dock behind.
  const std::vector<bool> leaves_waiting = {true, true, false, true, true};
  std::size_t look = 0, steps = 0;
  std::vector<std::size_t> stepped_at;
  Clock::time_point clock{};
  // Two more ports give the pointer and the clock of the current look, so the watcher's own checks
  // of the band and of elapsed time see the scripted values.
  WatcherPorts ports{[&] {
                       clock = Clock::time_point{} + looks.at(look).at;
                       return looks.at(look++).state;
                     },
                     [&](std::chrono::milliseconds) { return look < looks.size(); },
                     [&](std::optional<Clock::time_point>,
                         std::optional<WaitingDock>* left) -> std::optional<StepAnswer> {
                       // The state port has already advanced look, so look - 1 is the index of the
                       // look that led to this step.
                       stepped_at.push_back(look - 1);
                       if (leaves_waiting.at(steps++)) *left = waiting;
                       return StepAnswer(std::optional(Clock::time_point{}));
                     },
                     [&]() -> Result<shell::PhysicalPosition> { return looks.at(look - 1).pointer; },
                     [&] { return clock; }};
  run_pointer_watcher(ports);
  // Look 3 steps because 1918 lies in the band that starts at 1916, and look 8 steps because 520
  // ms have passed since the step at 480.
  EXPECT_EQ(stepped_at, (std::vector<std::size_t>{0, 3, 5, 6, 8}));
}

TEST_F(Dock, StepHidesAnAutoHiddenDockAndRevealsItAtTheEdge) {
  shown_dock();
  edit([](FloatingState& s) { s.settings.autoHide = true; });
  // The dock is placed at 1840 = 1920 - 80, flush with the right edge, where the revealed dock sat
  // 12 px in at 1828.
  ASSERT_TRUE(place_dock(sim, true).ok());
  ASSERT_EQ(rect(kDockWindow), (PhysicalRect{1840, 360, 80, 320}));
  const Clock::time_point t0{};
  sim.set_pointer({500, 500});
  // The pointer is far away, so the first step only records t0 as the instant.
  auto since = floating_pointer_step(sim, std::nullopt, t0);
  ASSERT_TRUE(since.ok());
  EXPECT_EQ(*since, t0);
  std::optional<WaitingDock> waiting;
  // 700 ms later the dock hides and turns click-through, and the step fills waiting with the state
  // and the rect it left.
  since = floating_pointer_step(sim, *since, t0 + 700ms, &waiting);
  EXPECT_FALSE(state().revealed);
  EXPECT_TRUE(sim.window(kDockWindow)->ignore_cursor);
  // Hidden now: the watcher may wait for the pointer at the band without the main thread.
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(same_for_step(waiting->state, state()));
  EXPECT_EQ(waiting->dock, (PhysicalRect{1840, 360, 80, 320}));

  // 1917 lies inside the hidden dock's band, which starts at 1916.
  sim.set_pointer({1917, 400});
  waiting.reset();
  since = floating_pointer_step(sim, *since, t0 + 800ms, &waiting);
  ASSERT_TRUE(since.ok());
  // Revealing clears the instant, so the step answers none.
  EXPECT_FALSE(*since);
  EXPECT_FALSE(waiting) << "revealed: nothing to wait for";
  EXPECT_TRUE(state().revealed);
  EXPECT_FALSE(sim.window(kDockWindow)->ignore_cursor);

  // A dock the show rule hides is left alone.
  edit([](FloatingState& s) { s.enabled = false; });
  sim.set_pointer({500, 500});
  // With the dock off, the step answers no instant and leaves revealed as it was, even 10 s away.
  EXPECT_FALSE(*floating_pointer_step(sim, t0, t0 + 10s));
  EXPECT_TRUE(state().revealed);
}

TEST(DockPointerStep, TheEdgeGestureRevealsBesideAPanelOnTheDocksSide) {
  shell::sim::SimShell sim;
  // A work area that ends at 1872 is a panel on the right.
  sim.add_monitor({"panel right", {0, 0}, {1920, 1080}, {0, 0, 1872, 1040}, 1.0}, true);
  sim.manage(std::make_shared<FloatingStore>());
  ASSERT_TRUE(sim.create_window(floating_window_options(kDockWindow, kDockRoute, kDockTitle, 80, 320)).ok());
  {
    std::lock_guard lock(sim.state<FloatingStore>().mutex);
    auto& s = sim.state<FloatingStore>().state;
    s.enabled = s.ready = true;
    s.revealed = false;
    s.settings.autoHide = true;
  }
  ASSERT_TRUE(place_dock(sim, true).ok());
  ASSERT_TRUE(sim.show(kDockWindow).ok());
  // Hidden here means flush with the work area's edge, at 1872 - 80 = 1792, yet the band stays at
  // the monitor's edge, so a pointer at 1919 reveals the dock.
  ASSERT_EQ(sim.window(kDockWindow)->position.x, 1792);
  sim.set_pointer({1919, 500});
  ASSERT_TRUE(floating_pointer_step(sim, std::nullopt).ok());
  EXPECT_TRUE(floating_state_snapshot(sim).revealed);
}

TEST_F(Dock, StepFollowsThePointerToAnotherMonitorUnlessAPanelIsOpen) {
  shown_dock();
  edit([](FloatingState& s) { s.settings.screen = Screen::Pointer; });
  sim.set_pointer({2500, 100});
  ASSERT_TRUE(floating_pointer_step(sim, std::nullopt).ok());
  // With Screen::Pointer the dock follows the pointer onto the right monitor and takes the same
  // place there: 1920 + 1828.
  EXPECT_EQ(rect(kDockWindow), (PhysicalRect{1920 + 1828, 360, 80, 320}));

  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  sim.set_pointer({100, 100});
  ASSERT_TRUE(floating_pointer_step(sim, std::nullopt).ok());
  EXPECT_EQ(rect(kDockWindow).x, 1920 + 1828) << "an open conversation keeps the dock where it is";

  EXPECT_EQ(floating_pointer_step(sim, std::nullopt).ok(), true);
  // A failing visibility query ends the step with that call's own error text.
  sim.fail_call("is_visible", "gone");
  EXPECT_EQ(floating_pointer_step(sim, std::nullopt).error(), "gone");
}

TEST_F(Dock, ADockOutsideEveryMonitorGoesBackToThePrimaryOnceWithOneLine) {
  shown_dock();
  edit([](FloatingState& s) { s.settings.autoHide = true; });
  // The window is moved directly to a point past both monitors, where an unplugged monitor would
  // leave it.
  sim.window(kDockWindow)->position = {5000, 2000};  // its monitor was unplugged
  sim.set_pointer({500, 500});
  testing::internal::CaptureStderr();
  auto first = floating_pointer_step(sim, std::nullopt);
  // The two steps print one line between them: the first moves the dock back, so the second finds
  // it on a monitor.
  auto second = floating_pointer_step(sim, std::nullopt);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  // It lands at 1840, flush with the primary's right edge.
  EXPECT_EQ(rect(kDockWindow), (PhysicalRect{1840, 360, 80, 320}));
  EXPECT_EQ(printed, "[workers] floating pointer: the dock was outside every monitor; placed on the primary one\n");
}

TEST_F(Dock, UnpluggingTheDocksMonitorBringsItBackWithTheDefaultSettings) {
  // Nothing steps the pointer watcher with these settings: only the unplugging can.
  ASSERT_TRUE(write_file_creating_dirs(dir / kFloatingWorkersFile, "true").ok());
  sim.add_monitor({"below", {0, 1080}, {1920, 1080}, {0, 1080, 1920, 1040}, 1.0});
  // main sits on the right monitor, and set-up puts the dock on that same monitor, at 1920 + 1828.
  sim.window("main")->position = {1920 + 100, 100};
  ASSERT_TRUE(setup_floating_windows(sim).ok());
  ASSERT_TRUE(set_floating_layout(sim, 320).ok());
  ASSERT_TRUE(sim.window(kDockWindow)->visible);
  ASSERT_EQ(rect(kDockWindow), (PhysicalRect{1920 + 1828, 360, 80, 320}));

  sim.clear_call_log();
  // Removing a monitor the dock is not on leaves the dock untouched.
  sim.remove_monitor("below");
  sim.pump();
  EXPECT_EQ(rect(kDockWindow), (PhysicalRect{1920 + 1828, 360, 80, 320}));
  EXPECT_FALSE(logged("set_position")) << "a dock still on a monitor stays where it is";

  testing::internal::CaptureStderr();
  // Removing the dock's own monitor sends it to the primary at 1828, still shown, with one line on
  // stderr.
  sim.remove_monitor("right");
  sim.pump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[workers] floating dock: the dock was outside every monitor; placed on the primary one\n");
  EXPECT_EQ(rect(kDockWindow), (PhysicalRect{1828, 360, 80, 320}));
  EXPECT_TRUE(sim.window(kDockWindow)->visible);
}

// ---- Switch, activity and settings ----

TEST_F(Dock, EnablingWritesTheFileClosesThePanelAndBroadcastsOnce) {
  shown_dock();
  // A panel is open so that enabling can be seen closing it.
  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  const FloatingState before = state();
  const int sent = broadcasts();
  // Enabling an already enabled dock still writes the file, closes the panel with one revision and
  // broadcasts once.
  ASSERT_TRUE(set_floating_enabled(sim, true).ok());
  EXPECT_EQ(read_file(dir / kFloatingWorkersFile), "true");
  EXPECT_FALSE(state().panel);
  EXPECT_EQ(state().revision, before.revision + 1);
  EXPECT_FALSE(sim.window(kChatWindow)->visible);
  EXPECT_TRUE(sim.window(kDockWindow)->visible);
  EXPECT_EQ(broadcasts(), sent + 1);

  ASSERT_TRUE(set_floating_enabled(sim, false).ok());
  EXPECT_FALSE(sim.window(kDockWindow)->visible);
  // Toggling from off writes true again and shows the dock.
  toggle_floating_enabled(sim);
  EXPECT_TRUE(state().enabled);
  EXPECT_EQ(read_file(dir / kFloatingWorkersFile), "true");
  EXPECT_TRUE(sim.window(kDockWindow)->visible);
}

TEST_F(Dock, AnUnwritableDataFolderChangesNothing) {
  make_windows();
  std::filesystem::create_directories(dir.parent_path());
  { std::ofstream(dir) << "a file where the folder should be"; }
  const FloatingState before = state();
  EXPECT_FALSE(set_floating_enabled(sim, true).ok());
  FloatingSettings changed;
  changed.edge = Edge::Left;
  EXPECT_FALSE(set_floating_settings(sim, changed).ok());
  testing::internal::CaptureStderr();
  toggle_floating_enabled(sim);
  // The toggle answers nothing, so its failure shows only as a prefixed line on stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[workers] floating dock: ", 0), 0u);
  // Neither the failed enable, the failed settings save nor the toggle moves the state, the
  // revision or the broadcast count.
  EXPECT_EQ(state().enabled, before.enabled);
  EXPECT_EQ(state().settings, before.settings);
  EXPECT_EQ(state().revision, before.revision);
  EXPECT_EQ(broadcasts(), 0);
  std::filesystem::remove(dir);
}

TEST_F(Dock, TheMainThreadNeverWaitsForTheDiskYetFileAndStoreAgree) {
  shown_dock();
  // Flushes from the test thread are counted apart from those of any other thread.
  g_sync_watched_thread = std::this_thread::get_id();  // the test thread is the main thread
  g_syncs_on_watched = 0, g_syncs_elsewhere = 0;
  toggle_floating_enabled(sim);  // the tray item and Ctrl+Alt+W
  toggle_floating_enabled(sim);
  ASSERT_TRUE(close_floating_dock(sim).ok());  // the dock's close
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_TRUE(set_floating_enabled(sim, true).ok());
    done = true;
  });
  // Pumping sim lets the worker's call complete; the loop is bounded at 10000 rounds of 1 ms.
  for (int i = 0; i < 10000 && !done; ++i) {
    sim.pump();
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  // settle lets outstanding work finish before the counts are read.
  sim.settle();
  g_sync_watched_thread = std::thread::id();
  EXPECT_EQ(g_syncs_on_watched, 0) << "the main thread waited for a flush";
  // There are four writes in all (two toggles, the close and the worker's enable), each flushed on
  // some thread other than the test thread.
  EXPECT_GE(g_syncs_elsewhere, 4) << "each write is still flushed, on a worker";
  EXPECT_EQ(read_file(dir / kFloatingWorkersFile), "true");
  EXPECT_TRUE(state().enabled);
}

TEST_F(Dock, ActivityReappliesVisibilityOnlyWhenItMatters) {
  shown_dock();
  edit([](FloatingState& s) { s.settings.onlyWhenActive = true; });
  // Setting attention alone leaves the shown dock visible and records needs_attention.
  ASSERT_TRUE(set_floating_activity(sim, false, true).ok());  // attention alone
  EXPECT_TRUE(sim.window(kDockWindow)->visible);
  EXPECT_TRUE(state().needs_attention);
  ASSERT_TRUE(set_floating_activity(sim, true, false).ok());
  // Active going from true to false hides the onlyWhenActive dock; activity changes broadcast
  // nothing.
  ASSERT_TRUE(set_floating_activity(sim, false, false).ok());
  EXPECT_FALSE(sim.window(kDockWindow)->visible);
  EXPECT_EQ(broadcasts(), 0);
}

TEST_F(Dock, SettingsSavesThatDoAndDoNotChangeTheLayout) {
  shown_dock();
  const PhysicalRect at = rect(kDockWindow);
  FloatingSettings settings;

  // The same record: rewritten, visibility re-applied, nothing moved, one broadcast.
  sim.clear_call_log();
  // Saving the same record rewrites the file but moves nothing, registers no hotkey and broadcasts
  // once; the file reads back equal.
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  EXPECT_FALSE(logged("set_position") || logged("set_size"));
  EXPECT_FALSE(logged("register_hotkey"));
  EXPECT_EQ(broadcasts(), 1);
  EXPECT_EQ(floating_settings_from_reader(read_file(dir / kFloatingSettingsFile)).value(), settings);

  // Interface-only and visibility fields move nothing.
  settings.showNames = settings.magnify = settings.hideWithMain = true;
  // showNames, magnify and hideWithMain leave the dock's rect unchanged.
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  EXPECT_EQ(rect(kDockWindow), at);

  // The edge with a conversation open: it closes first, then the dock moves.
  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  const uint64_t revision = state().revision;
  const int sent = broadcasts();
  settings.edge = Edge::Left;
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  // The left edge mirrors the right, 12 px in from x 0. The panel's closing raises the revision
  // once, while two broadcasts go out.
  EXPECT_EQ(rect(kDockWindow), (PhysicalRect{12, 360, 80, 320}));
  EXPECT_FALSE(state().expanded);
  EXPECT_EQ(state().revision, revision + 1);
  EXPECT_EQ(broadcasts(), sent + 2);

  // autoHide off clears an earlier hiding.
  settings.autoHide = true;
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  ASSERT_TRUE(set_dock_revealed(sim, false).ok());
  settings.autoHide = false;
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  // Turning autoHide off reveals a dock that had been hidden and makes it take the cursor again.
  EXPECT_TRUE(state().revealed);
  EXPECT_FALSE(sim.window(kDockWindow)->ignore_cursor);
}

TEST_F(Dock, SizeBeforeTheFirstLayoutReportPlacesNothing) {
  make_windows();
  edit([](FloatingState& s) { s.enabled = true; });
  FloatingSettings settings;
  settings.size = RailSize::Large;
  // There has been no layout report yet, so the larger size is stored without a set_size call and
  // the dock stays hidden.
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  EXPECT_FALSE(logged("set_size"));
  EXPECT_FALSE(sim.window(kDockWindow)->visible);
}

TEST_F(Dock, AFailedShortcutRegistrationIsPrintedAndTriedAgainAtTheNextSave) {
  make_windows();
  FloatingSettings settings;
  settings.shortcut = true;
  sim.fail_call("register_hotkey", "held by another program");
  testing::internal::CaptureStderr();
  // The save succeeds even though registration fails: the setting stays on and the failure is
  // printed.
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[workers] floating shortcut unavailable: held by another program\n");
  EXPECT_TRUE(state().settings.shortcut);

  sim.clear_failures();
  // The next save tries again and registers the shortcut; turning the setting off then unregisters
  // it.
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  EXPECT_TRUE(shell::hotkeys(sim).is_registered(kFloatingShortcut));
  settings.shortcut = false;
  ASSERT_TRUE(set_floating_settings(sim, settings).ok());
  EXPECT_FALSE(shell::hotkeys(sim).is_registered(kFloatingShortcut));
}

TEST_F(Dock, RacingSavesLeaveTheShortcutAsTheLastStoredRecordSays) {
  // Two saves, shortcut on and off, both stored before the main thread takes a turn: the
  // one stored last decides, whichever it is (a few rounds, so each order comes up).
  FloatingSettings on, off;
  on.shortcut = true;
  // Polls the sim's queue of main-thread jobs, for up to about 10000 ms, until it holds at least
  // n.
  auto wait_for_jobs = [&](std::size_t n) {
    for (int i = 0; i < 10000 && sim.queued_job_count() < n; ++i) std::this_thread::sleep_for(1ms);
    return sim.queued_job_count() >= n;
  };
  for (int round = 0; round < 12; ++round) {
    std::atomic<int> done{0};
    std::thread a([&] {
      EXPECT_TRUE(set_floating_settings(sim, on).ok());
      ++done;
    });
    ASSERT_TRUE(wait_for_jobs(1));  // A asks for the data folder
    std::thread b([&] {
      EXPECT_TRUE(set_floating_settings(sim, off).ok());
      ++done;
    });
    ASSERT_TRUE(wait_for_jobs(2));  // so does B
    // One pump answers both queued requests in a single turn, so both records are stored before
    // either save goes on.
    sim.pump_once();                // both answered in one turn; both store
    ASSERT_TRUE(wait_for_jobs(2)) << "both saves go on to the main thread";
    for (int i = 0; i < 10000 && done < 2; ++i) {
      sim.pump();
      std::this_thread::sleep_for(1ms);
    }
    a.join();
    b.join();
    // Whichever save stored last, the hotkey registration matches the stored setting.
    EXPECT_EQ(shell::hotkeys(sim).is_registered(kFloatingShortcut), state().settings.shortcut) << "round " << round;
  }
}

TEST_F(Dock, ArgumentsAreReadByTheRecordsOwnReaders) {
  auto read_settings = [](shell::Json body) {
    shell::Invocation inv;
    inv.command = "set_floating_settings";
    inv.body = std::move(body);
    return SetFloatingSettings::read(commands::Args(inv));
  };
  // A lower-case edge name is read, and an array in place of the object is read as well, with its
  // true landing in autoHide.
  EXPECT_EQ(read_settings({{"settings", {{"edge", "left"}}}}).settings.edge, Edge::Left);
  EXPECT_TRUE(read_settings({{"settings", shell::Json::array({true})}}).settings.autoHide);
  try {
    read_settings({{"settings", {{"edge", "Left"}}}});
    ADD_FAILURE() << "a capitalised variant is refused";
  } catch (const commands::ArgumentError& e) {
    // The ArgumentError message starts by naming the argument and the command.
    EXPECT_EQ(std::string(e.what()).rfind("invalid args `settings` for command `set_floating_settings`: ", 0), 0u)
        << e.what();
  }
  shell::Invocation inv;
  inv.command = "set_floating_panel";
  inv.body = shell::Json{{"panel", nullptr}, {"toggle", false}};
  // A null panel reads as no panel, and a panel with only userId is refused.
  EXPECT_FALSE(SetFloatingPanel::read(commands::Args(inv)).panel);
  inv.body = shell::Json{{"panel", {{"userId", "u"}}}, {"toggle", false}};
  EXPECT_THROW(SetFloatingPanel::read(commands::Args(inv)), commands::ArgumentError);
}

// ---- Set-up and window events ----

TEST_F(Dock, FirstStartMakesBothWindowsHiddenWithoutAShortcut) {
  // With no files present, set-up leaves the dock off.
  ASSERT_TRUE(setup_floating_windows(sim).ok());
  EXPECT_FALSE(state().enabled);
  for (const char* label : {kDockWindow, kChatWindow}) {
    const auto* w = sim.window(label);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(w->options.decorations);
    EXPECT_TRUE(w->options.transparent && w->options.always_on_top && w->options.skip_taskbar);
    EXPECT_TRUE(w->options.all_workspaces) << label << " would vanish when the user switches desktop";
    EXPECT_FALSE(w->options.focused);
  }
  // The dock starts at 80x320 and loads the floating route.
  EXPECT_EQ(sim.window(kDockWindow)->size, (shell::PhysicalSize{80, 320}));
  EXPECT_EQ(sim.window(kDockWindow)->options.route, "index.html#/floating");
  EXPECT_FALSE(logged("register_hotkey"));
}

TEST_F(Dock, SetUpHooksTheDockOntoTheMainWindowsFocus) {
  // A window that carries main's focus handler lets the test send main's focus events.
  shell::WindowOptions probe;
  probe.label = "focus-probe";  // a window with main's focus handler, as the program gives main
  probe.event_handlers = {windows::on_main_window_focused};
  ASSERT_TRUE(sim.create_window(probe).ok());
  // Main gains the focus as it opens, before the dock has set up: the job that follows
  // the event still reaches the dock's hook.
  sim.send_window_event("focus-probe", shell::WindowEvent(shell::WindowEventKind::Focused, true));
  // The focus event was sent before set-up; after set-up, pumping runs the queued job, and the
  // dock's hook still sees it.
  ASSERT_TRUE(setup_floating_windows(sim).ok());
  sim.pump();
  EXPECT_TRUE(state().main_focused);
  sim.send_window_event("focus-probe", shell::WindowEvent(shell::WindowEventKind::Focused, false));
  sim.pump();
  EXPECT_FALSE(state().main_focused);
}

TEST_F(Dock, SetupReadsTheFilesAndGoesOnWhenTheShortcutIsHeld) {
  // A settings file asks for a large rail and the shortcut, and the workers file switches the dock
  // on.
  ASSERT_TRUE(write_file_creating_dirs(dir / kFloatingSettingsFile, R"({"size":"large","shortcut":true})").ok());
  ASSERT_TRUE(write_file_creating_dirs(dir / kFloatingWorkersFile, "true").ok());
  sim.fail_call("register_hotkey", "held");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_floating_windows(sim).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[workers] floating shortcut unavailable: held\n");
  EXPECT_TRUE(state().enabled);
  // large gives a dock 96 px wide instead of 80.
  EXPECT_EQ(sim.window(kDockWindow)->size.width, 96u);
  EXPECT_FALSE(sim.window(kDockWindow)->visible) << "shown only after the first layout report";
  for (const char* label : {kDockWindow, kChatWindow})
    EXPECT_EQ(sim.window(label)->page_origin, sim.context().app_origin()) << label << ": a dock on at start loads at once";
}

TEST_F(Dock, ItsPagesLoadOnceItIsFirstSwitchedOn) {
  ASSERT_TRUE(setup_floating_windows(sim).ok());
  // With the dock off at set-up, neither page is loaded.
  for (const char* label : {kDockWindow, kChatWindow}) EXPECT_EQ(sim.window(label)->page_origin, "") << label;
  ASSERT_TRUE(set_floating_enabled(sim, true).ok());
  ASSERT_TRUE(set_floating_enabled(sim, false).ok());
  toggle_floating_enabled(sim);
  std::vector<std::string> loads;
  for (const auto& call : sim.call_log())
    if (call.rfind("load_page", 0) == 0) loads.push_back(call);
  // Enabling, disabling and toggling on again load each page once, on the first enable.
  EXPECT_EQ(loads, (std::vector<std::string>{"load_page floating", "load_page floating-chat"}));
  for (const char* label : {kDockWindow, kChatWindow})
    EXPECT_EQ(sim.window(label)->page_origin, sim.context().app_origin()) << label;
}

TEST_F(Dock, ClosingTheDockSwitchesItOffAndClosingTheChatClosesThePanel) {
  shown_dock();
  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  ASSERT_TRUE(show_floating_panel(sim, kChatWindow, state().revision).ok());

  // The chat's close: hidden, not closed.
  uint64_t revision = state().revision;
  // The close is not let through, so send_window_event answers false. The chat is hidden, the
  // panel is closed, the revision rises once, and the dock stays shown.
  EXPECT_FALSE(sim.send_window_event(kChatWindow, shell::WindowEvent(shell::WindowEventKind::CloseRequested)));
  sim.pump();
  ASSERT_NE(sim.window(kChatWindow), nullptr);
  EXPECT_FALSE(sim.window(kChatWindow)->visible);
  EXPECT_FALSE(state().panel);
  EXPECT_EQ(state().revision, revision + 1);
  EXPECT_TRUE(sim.window(kDockWindow)->visible);

  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  revision = state().revision;
  const int sent = broadcasts();
  // The dock's close is held back too, but it switches the dock off: the file now says false, the
  // panel closes, and the revision and the broadcasts rise once each.
  EXPECT_FALSE(sim.send_window_event(kDockWindow, shell::WindowEvent(shell::WindowEventKind::CloseRequested)));
  sim.pump();
  ASSERT_NE(sim.window(kDockWindow), nullptr);
  EXPECT_FALSE(sim.window(kDockWindow)->visible);
  EXPECT_EQ(read_file(dir / kFloatingWorkersFile), "false");
  EXPECT_FALSE(state().enabled);
  EXPECT_FALSE(state().panel);
  EXPECT_EQ(state().revision, revision + 1);
  EXPECT_EQ(broadcasts(), sent + 1);
}

TEST_F(Dock, AMovedDockBringsAnOpenConversationAlong) {
  shown_dock();
  sim.clear_call_log();
  // With no panel open, a move of the dock leaves the chat alone.
  sim.send_window_event(kDockWindow, shell::WindowEvent(shell::WindowEventKind::Moved, false, {1828, 300}));
  sim.pump();
  EXPECT_FALSE(logged("set_position floating-chat")) << "no conversation open: nothing happens";

  ASSERT_TRUE(apply_floating_panel(sim, kP, false, std::nullopt).ok());
  sim.send_window_event(kDockWindow, shell::WindowEvent(shell::WindowEventKind::Moved, false, {1828, 100}));
  sim.pump();
  // Moved to y 100, the dock has its centre at 100 + 160 = 260, which would start the chat at 260
  // - 310 = -50; instead it lands at 0, the top of the work area.
  EXPECT_EQ(rect(kChatWindow), (PhysicalRect{1828 - 440, 0, 440, 620}));
  EXPECT_FALSE(sim.window(kChatWindow)->visible) << "placed, not shown";
}

}  // namespace
}  // namespace workers::floating
