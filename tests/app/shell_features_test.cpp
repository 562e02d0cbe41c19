// The tray, the palette, the main window's deferral and set-up, on the simulated desktop.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "floating/state.h"
#include "lib/deep_links.h"
#include "lib/shortcuts.h"
#include "lib/tray.h"
#include "windows/windows.h"

namespace workers::app {
namespace {

using shell::Json;
using testing::AppTest;

// The unread count follows the base text after one separator, and the paused note follows after
// another. When both are present, the count comes first.
TEST(TrayTooltip, Texts) {
  EXPECT_EQ(tray_tooltip(std::nullopt, false), "Tavix");
  EXPECT_EQ(tray_tooltip(3, false), "Tavix \xE2\x80\x94 3 unread");
  EXPECT_EQ(tray_tooltip(std::nullopt, true), "Tavix \xC2\xB7 wake word paused");
  EXPECT_EQ(tray_tooltip(12, true), "Tavix \xE2\x80\x94 12 unread \xC2\xB7 wake word paused");
}

TEST(PalettePlacement, CentresOnTheWorkArea) {
  struct Case {
    shell::PhysicalRect work_area;
    double scale;
    shell::PhysicalPosition expected;
  };
  // The expected values fit a palette of 780 by 600 logical pixels scaled by the factor and
  // centred by halving the difference. At scale 1.5 the size is 1170 by 900, so (1920-1170)/2 =
  // 375 and (1040-900)/2 = 70. At scale 2 on 1001 by 601, (1001-1560)/2 = -279.5 truncates to
  // -279.
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 1.0, {570, 220}},
      {{0, 0, 1920, 1040}, 1.5, {375, 70}},
      {{1920, 40, 2560, 1400}, 2.0, {2420, 140}},
      // Larger than the work area: the negative difference is halved toward zero.
      {{0, 0, 1001, 601}, 2.0, {-279, -299}},
      {{-1280, 0, 1280, 1024}, 1.25, {-1128, 137}},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::palette_position(c.work_area, c.scale), c.expected) << c.scale;
  // Halves round away from zero, values past the int32 range clamp to INT32_MAX, and NaN gives 0.
  EXPECT_EQ(windows::round_saturating_i32(2.5), 3);
  EXPECT_EQ(windows::round_saturating_i32(-2.5), -3);
  EXPECT_EQ(windows::round_saturating_i32(1e12), INT32_MAX);
  EXPECT_EQ(windows::round_saturating_i32(std::nan("")), 0);
}

class ShellFeatures : public AppTest {
 protected:
  void SetUp() override {
    // Two monitors are added before start so setup sees them. The left one is flagged true and has
    // a 1040-high work area. The right one starts at x 1920 with scale 1.5.
    sim.add_monitor(shell::Monitor{"left", {0, 0}, {1920, 1080}, {0, 0, 1920, 1040}, 1.0}, true);
    sim.add_monitor(shell::Monitor{"right", {1920, 0}, {2880, 1620}, {1920, 0, 2880, 1560}, 1.5});
    start();
  }
  std::vector<std::pair<std::string, Json>> events(const std::string& label) { return sim.window(label)->events; }
};

TEST_F(ShellFeatures, SetupBringsUpWindowsTrayShortcutsAndGoesOnPastABackendFailure) {
  // Setup logs that the executor did not start and goes on to build everything else.
  EXPECT_NE(setup_stderr.find("[workers] executor did not start: "), std::string::npos);
  ASSERT_NE(sim.window("main"), nullptr);
  EXPECT_TRUE(sim.window("main")->visible);
  ASSERT_NE(sim.window("palette"), nullptr);
  EXPECT_FALSE(sim.window("palette")->visible);
  ASSERT_TRUE(shell::sim::tray(sim).spec().has_value());
  std::vector<std::string> ids;
  auto tray = *shell::sim::tray(sim).spec();
  // Separators carry no id, so they are recorded as "-" to check the menu's whole shape.
  for (const auto& item : tray.menu) ids.push_back(item.kind == shell::MenuItemSpec::Kind::Separator ? "-" : item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "palette", "floating", "-", "wake-hour", "wake-toggle", "-",
                                           "keep-awake", "-", "quit"}));
  EXPECT_EQ(shell::sim::tray(sim).item("palette")->text, "Search\xE2\x80\xA6");
  EXPECT_TRUE(shell::sim::hotkeys(sim).is_registered(kPaletteShortcut));
  EXPECT_TRUE(shell::sim::hotkeys(sim).is_registered(kPauseShortcut));
  // The wake-word shortcut is not registered at start; only the wake-word menu state registers it.
  EXPECT_FALSE(shell::sim::hotkeys(sim).is_registered(kWakeWordShortcut));
  EXPECT_EQ(shell::sim::deep_links(sim).registered(), std::vector<std::string>{"workers"});
  EXPECT_EQ(sim.state<PendingDeepLink>().link, std::nullopt);
}

TEST_F(ShellFeatures, PaletteShortcutTogglesThePaletteOnTheMonitorUnderThePointer) {
  // The pointer at x 2500 lies on the right monitor, so the palette is centred on that monitor's
  // work area at scale 1.5, with size 1170 by 900.
  sim.set_pointer({2500, 500});
  sim.clear_call_log();
  shell::sim::hotkeys(sim).press(kPaletteShortcut);
  auto* palette = sim.window("palette");
  EXPECT_TRUE(palette->visible);
  EXPECT_TRUE(palette->focused);
  EXPECT_EQ(palette->position, (shell::PhysicalPosition{1920 + (2880 - 1170) / 2, (1560 - 900) / 2}));
  EXPECT_EQ(events("palette").back().first, "workers://palette-shown");
  // Three repeats: were each one a press, the fourth toggle would show the palette again.
  shell::sim::hotkeys(sim).hold(kPaletteShortcut, 3);
  // Hold sends three repeats after the press, and the palette ends hidden, so repeats do not
  // toggle.
  EXPECT_FALSE(palette->visible) << "a held combination toggles once";

  // Off every monitor the palette is centred by the shell instead, and still shown.
  sim.set_pointer({-5000, -5000});
  // With the pointer on no monitor, the press still shows the palette.
  shell::sim::hotkeys(sim).press(kPaletteShortcut);
  EXPECT_TRUE(palette->visible);
}

TEST_F(ShellFeatures, PauseShortcutEmitsToEveryWindow) {
  shell::sim::hotkeys(sim).press(kPauseShortcut);
  // Both main and palette get the pause event with a null payload.
  EXPECT_EQ(events("main").back(), (std::pair<std::string, Json>{"workers://pause-shortcut", nullptr}));
  EXPECT_EQ(events("palette").back(), (std::pair<std::string, Json>{"workers://pause-shortcut", nullptr}));
}

// A page's choice of colour scheme, as it emits it: the toolkit's own look follows.
TEST_F(ShellFeatures, ThePagesColourSchemeSetsTheToolkitsLook) {
  sim.clear_call_log();
  // Emitted from the palette. "unknown" and the number 3 set nothing, and "system" maps to the
  // desktop look.
  for (const Json& scheme : {Json("dark"), Json("unknown"), Json(3), Json("light"), Json("system")})
    ASSERT_TRUE(call("plugin:event|emit", Json{{"event", "workers://color-scheme"}, {"payload", scheme}}, "palette").ok);
  std::vector<std::string> set;
  // Only call-log lines beginning with set_dark are kept, so other shell calls don't disturb the
  // comparison.
  for (const auto& line : sim.call_log())
    if (line.rfind("set_dark", 0) == 0) set.push_back(line);
  EXPECT_EQ(set, (std::vector<std::string>{"set_dark dark", "set_dark light", "set_dark desktop"}));
}

TEST_F(ShellFeatures, FocusJobsOfMainRunInTheOrderOfTheirEvents) {
  auto main_focused = [&] {
    auto& store = sim.state<floating::FloatingStore>();
    std::lock_guard lock(store.mutex);
    return store.state.main_focused;
  };
  // Quick pairs of changes with no turn of the loop between them: the later event must win.
  for (int round = 0; round < 300; ++round) {
    // Each round sends the opposite value first and the wanted one second. Alternating across
    // rounds means a stale value would differ from last in every round.
    bool last = round % 2 == 0;
    sim.send_window_event("main", shell::WindowEvent(shell::WindowEventKind::Focused, !last));
    sim.send_window_event("main", shell::WindowEvent(shell::WindowEventKind::Focused, last));
    sim.settle();
    ASSERT_EQ(main_focused(), last) << "round " << round;
  }
}

TEST_F(ShellFeatures, ClosingMainHidesItAndThePaletteHidesOnBlur) {
  // The close request returns false and changes nothing at once; main is hidden only after settle,
  // and the loop keeps running.
  EXPECT_FALSE(sim.send_window_event("main", shell::WindowEvent(shell::WindowEventKind::CloseRequested)));
  EXPECT_TRUE(sim.window("main")->visible) << "nothing happens inside the event";
  sim.settle();
  EXPECT_TRUE(sim.window("main") && !sim.window("main")->visible);
  EXPECT_FALSE(sim.loop_ended());

  windows::show_palette(sim);
  // The palette must first gain focus so that the later blur is what hides it.
  sim.send_window_event("palette", shell::WindowEvent(shell::WindowEventKind::Focused, true));
  sim.settle();
  EXPECT_TRUE(sim.window("palette")->visible);
  sim.send_window_event("palette", shell::WindowEvent(shell::WindowEventKind::Focused, false));
  sim.settle();
  EXPECT_FALSE(sim.window("palette")->visible);

  // Alt+F4 on the palette hides it; the window survives for the next shortcut.
  windows::show_palette(sim);
  // A close request on the palette hides it after settle and keeps the window alive.
  EXPECT_FALSE(sim.send_window_event("palette", shell::WindowEvent(shell::WindowEventKind::CloseRequested)));
  sim.settle();
  ASSERT_NE(sim.window("palette"), nullptr);
  EXPECT_FALSE(sim.window("palette")->visible);
}

TEST_F(ShellFeatures, WakeWordStatesDriveTheMenuTooltipAndShortcut) {
  struct Case {
    const char* state;
    bool hour_enabled, toggle_enabled;
    const char* toggle_text;
    bool registered;
    const char* tooltip;
  };
  // The states match case-sensitively: "Off" and "" act like "on". Only "off" disables both items
  // and drops the shortcut, and sending it twice must stay silent.
  const Case cases[] = {
      {"on", true, true, "Pause wake word", true, "Tavix"},
      {"paused", false, true, "Resume wake word", true, "Tavix \xC2\xB7 wake word paused"},
      {"Off", true, true, "Pause wake word", true, "Tavix"},
      {"off", false, false, "Pause wake word", false, "Tavix"},
      {"off", false, false, "Pause wake word", false, "Tavix"},
      {"", true, true, "Pause wake word", true, "Tavix"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    call("set_wake_word_menu", Json{{"state", c.state}});
    // No state, including the repeated "off", writes anything to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.state;
    EXPECT_EQ(shell::sim::tray(sim).item("wake-hour")->enabled, c.hour_enabled) << c.state;
    EXPECT_EQ(shell::sim::tray(sim).item("wake-toggle")->enabled, c.toggle_enabled) << c.state;
    EXPECT_EQ(shell::sim::tray(sim).item("wake-toggle")->text, c.toggle_text) << c.state;
    EXPECT_EQ(shell::sim::hotkeys(sim).is_registered(kWakeWordShortcut), c.registered) << c.state;
    EXPECT_EQ(shell::sim::tray(sim).tooltip(), c.tooltip) << c.state;
  }
  // The last state, "", left the shortcut registered, so the press reaches main as a toggle.
  shell::sim::hotkeys(sim).press(kWakeWordShortcut);
  EXPECT_EQ(events("main").back(), (std::pair<std::string, Json>{"workers://wake-pause", "toggle"}));
}

TEST_F(ShellFeatures, TrayMenuChoices) {
  // Before the page reports, keep-awake is disabled but checked.
  EXPECT_FALSE(shell::sim::tray(sim).item("keep-awake")->enabled);
  EXPECT_TRUE(shell::sim::tray(sim).item("keep-awake")->checked);
  for (auto [held, enabled, checked] : std::initializer_list<std::tuple<Json, bool, bool>>{
           {nullptr, false, false}, {false, true, false}, {true, true, true}}) {
    // A null held disables the item. false and true enable it, with checked following the value.
    call("set_keep_awake_menu", Json{{"held", held}});
    EXPECT_EQ(shell::sim::tray(sim).item("keep-awake")->enabled, enabled);
    EXPECT_EQ(shell::sim::tray(sim).item("keep-awake")->checked, checked);
  }
  // With held last set to true, choosing the item emits false to main, the opposite of the current
  // state.
  shell::sim::tray(sim).choose("keep-awake");
  EXPECT_EQ(events("main").back(), (std::pair<std::string, Json>{"workers://keep-awake", false}));

  (void)sim.hide("main");
  using E = shell::TrayIconEvent;
  // A press, a double click (whose first click has shown main already) and the other buttons.
  const E ignored_events[] = {{E::Kind::Click, E::Button::Right},
                              {E::Kind::DoubleClick, E::Button::Left},
                              {E::Kind::Click, E::Button::Left, E::ButtonState::Down},
                              {E::Kind::Click, E::Button::Middle}};
  // None of these tray events may show the hidden main window.
  for (const E& ignored : ignored_events) {
    shell::sim::tray(sim).send_icon_event(ignored);
    EXPECT_FALSE(sim.window("main")->visible) << static_cast<int>(ignored.kind) << static_cast<int>(ignored.button);
  }
  // The default-constructed event is the one that opens main.
  shell::sim::tray(sim).send_icon_event({});
  EXPECT_TRUE(sim.window("main")->visible) << "a left click released opens main";

  windows::show_palette(sim);
  // The palette is already visible, and choosing it from the tray keeps it shown.
  shell::sim::tray(sim).choose("palette");
  EXPECT_TRUE(sim.window("palette")->visible) << "the tray shows the palette, never hides it";

  // Quit ends the loop with code 0 once the events are pumped.
  shell::sim::tray(sim).choose("quit");
  sim.pump();
  EXPECT_TRUE(sim.loop_ended());
  EXPECT_EQ(sim.end(), 0);
}

TEST(Setup, WindowFailureStopsButTrayAndShortcutFailuresGoOn) {
  {
    shell::sim::SimShell sim;
    // Tray and hotkey creation fail. Both shortcut registrations log the hotkey error, and the
    // loop still runs.
    sim.fail_call("create_tray", "no tray host");
    sim.fail_call("register_hotkey", "grabbed by another client");
    ASSERT_FALSE(build_app(sim, testing::test_options(setup_app, "com.tavix.workers.setup1")).has_value());
    ::testing::internal::CaptureStderr();
    sim.begin(handle_run_event);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[workers] tray unavailable: no tray host\n"), std::string::npos);
    EXPECT_NE(err.find("[workers] global shortcut unavailable: grabbed by another client\n"), std::string::npos);
    EXPECT_NE(err.find("[workers] pause shortcut unavailable: grabbed by another client\n"), std::string::npos);
    EXPECT_FALSE(sim.loop_ended());
    // Without a tray, no TrayState is managed, and the wake-word command still returns.
    sim.invoke_and_wait("main", "set_wake_word_menu", Json{{"state", "on"}});
    EXPECT_EQ(sim.try_state<TrayState>(), nullptr);
    sim.request_exit(0);
    sim.pump();
  }
  {
    shell::sim::SimShell sim;
    sim.set_startup_args({"/usr/bin/workers", "workers://channel/1", "workers://worker/2"});
    // The desktop refusing the link handler (a "%" in the program's folder) is said once,
    // and links still arrive.
    sim.fail_call("register_url_scheme", "the desktop does not accept the entry");
    RunOptions options = testing::test_options(setup_app, "com.tavix.workers.setup2");
    ASSERT_FALSE(build_app(sim, options).has_value());
    ::testing::internal::CaptureStderr();
    sim.begin(handle_run_event);
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line =
        "[workers] workers:// links not registered with the desktop: the desktop does not accept the entry\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // find and rfind agree only when the phrase occurs at most once in the output.
    EXPECT_EQ(err.find("links not registered"), err.rfind("links not registered")) << "one line: " << err;
    EXPECT_EQ(sim.state<PendingDeepLink>().link, "workers://channel/1") << "only the first start-up link";
    sim.request_exit(0);
    sim.pump();
  }
  {
    shell::sim::SimShell sim;
    // Failing to create a window stops setup with code 101 and the setup-hook message.
    sim.fail_call("create_window", "no display");
    ::testing::internal::CaptureStderr();
    int code = run(sim, testing::test_options(setup_app, "com.tavix.workers.setup3"));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: no display"), std::string::npos);
  }
}

}  // namespace
}  // namespace workers::app
