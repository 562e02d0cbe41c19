// The real program on a private X server and session bus: its global shortcuts, its tray menu
// as a panel sees it, closing and reopening window main, and a second launch's link.
// The program's and GoogleTest's headers before X's, whose macros (None, Success) would rewrite them.
#include <gtest/gtest.h>

#include "windows/windows.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>

#include "desktop.h"
#include "webdriver.h"

namespace e2e {
namespace {

using gtk_test::kInvoke;

using gtk_test::Child;
using gtk_test::run;

constexpr const char* kIdentifier = "com.tavix.workers";
// Xvfb's one monitor (see gtk_test::Xvfb); with no window manager its work area is all of it.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

// Records every event named in arguments[0] the page receives, in order.
constexpr const char* kRecordEvents = R"JS(
  window.__seen = [];
  for (const name of arguments[0])
    window.__WORKERS__.listen(name, (payload, event) => window.__seen.push([event, payload]));
)JS";

class ProgramTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    return e;
  }

  std::unique_ptr<Child> start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {PROGRAM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(with_stderr_to(stderr_file(), argv), env());
  }

  std::filesystem::path stderr_file() const { return dir_ / "stderr.txt"; }

  void xdotool(const std::string& args) const { run("DISPLAY=" + x_.display() + " xdotool " + args); }

  std::optional<XWindow> main_window() const { return main_window_on(x_.display()); }

  std::optional<XWindow> palette_window() const {
    for (const auto& w : windows_of_class(x_.display(), kIdentifier))
      if (w.title.empty() && w.width == workers::windows::kPaletteWidth && w.height == workers::windows::kPaletteHeight)
        return w;
    return std::nullopt;
  }

  static bool viewable(const std::optional<XWindow>& w) { return w && w->viewable; }

  // The tray's "Keep this computer awake" as a panel shows it: [enabled, toggle-state].
  Json keep_awake_item() {
    Json props = menu_entry(watcher_.menu_layout(), "Keep this computer awake")["props"];
    return Json::array({props.value("enabled", true), props.value("toggle-state", -1)});
  }

  // Main's page has started and shows the sign-in page: what it tells the tray at start
  // (no keep-awake, the wake word off) has been sent.
  static bool signed_out_page_shown(gtk_test::WebDriverSession& session) {
    return eventually([&] { return session.execute("return !!document.querySelector('.sign-in-wall')") == true; }, 30s);
  }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
  StatusWatcher watcher_{bus_.address()};
};

TEST_F(ProgramTest, PaletteShortcutTogglesThePaletteCentredOnTheWorkAreaUnderThePointer) {
  auto program = start();
  KeyGrabber other(x_.display());
  const unsigned space = other.keycode(XK_space);
  // The program's grab is the sign that set-up has run; it also shows the key code matches
  // the one X gives Space.
  ASSERT_TRUE(set_up_done(dir_ / "data")) << read_text(stderr_file());
  ASSERT_TRUE(other.held_elsewhere(space, ControlMask | ShiftMask)) << read_text(stderr_file());
  // With no window manager the keyboard focus follows the pointer: keep it off the place the
  // palette takes, or the palette would get and lose the focus as it appears, and hide.
  xdotool("mousemove 5 5");
  // Another program taking the keyboard (its menu opening) is a real loss of focus.
  auto hidden_by_another_programs_grab = [&] {
    if (!other.grab_keyboard()) return false;
    bool hidden = eventually([&] { return !viewable(palette_window()); });
    other.ungrab_keyboard();
    return hidden;
  };

  // The palette may take the focus from the main window while the shortcut's keys are still
  // held, inside our own grab: it still learns it has the focus, so a later loss hides it.
  xdotool("keydown ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return viewable(palette_window()); }));
  std::this_thread::sleep_for(300ms);
  xdotool("keyup space keyup shift keyup ctrl");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(viewable(palette_window())) << "the palette hid when the shortcut's keys were let go";
  EXPECT_TRUE(hidden_by_another_programs_grab())
      << "the palette shown inside the shortcut's grab stayed open under another program's keyboard grab";

  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return viewable(palette_window()); }));
  auto palette = palette_window();
  EXPECT_EQ(palette->x, (kScreenWidth - static_cast<int>(workers::windows::kPaletteWidth)) / 2);
  EXPECT_EQ(palette->y, (kScreenHeight - static_cast<int>(workers::windows::kPaletteHeight)) / 2);
  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return !viewable(palette_window()); }));

  // CapsLock and NumLock do not change the combination.
  xdotool("key Caps_Lock key ctrl+shift+space key Caps_Lock");
  EXPECT_TRUE(eventually([&] { return viewable(palette_window()); })) << "not seen with CapsLock on";
  xdotool("key Num_Lock key ctrl+shift+space key Num_Lock");
  EXPECT_TRUE(eventually([&] { return !viewable(palette_window()); })) << "not seen with NumLock on";

  // Another global shortcut pressed while the palette has the focus is no focus loss.
  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return viewable(palette_window()); }));
  xdotool("mousemove " + std::to_string(kScreenWidth / 2) + " " + std::to_string(kScreenHeight / 2));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(viewable(palette_window())) << "the palette takes the focus";
  xdotool("key ctrl+alt+Escape");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(viewable(palette_window())) << "the palette hid on another shortcut's press";

  EXPECT_TRUE(hidden_by_another_programs_grab()) << "the palette stayed open under another program's keyboard grab";
}

TEST_F(ProgramTest, TrayMenuOpensTheMainWindowAndQuitEndsTheProgram) {
  auto program = start();
  ASSERT_TRUE(watcher_.wait_item()) << read_text(stderr_file());
  EXPECT_EQ(watcher_.item_property("Id"), "workers-main");

  // The icon takes its own clicks, and comes as pixels: one 32 x 32 image, each pixel alpha
  // first (the corner is clear, the pupil in the middle opaque).
  EXPECT_EQ(watcher_.item_property("ItemIsMenu"), false);
  Json pixmaps = watcher_.item_property("IconPixmap");
  ASSERT_TRUE(pixmaps.is_array() && pixmaps.size() == 1) << pixmaps.dump();
  EXPECT_EQ(pixmaps[0][0], 32);
  EXPECT_EQ(pixmaps[0][1], 32);
  ASSERT_EQ(pixmaps[0][2].size(), 32u * 32 * 4);
  EXPECT_EQ(pixmaps[0][2][0], 0);
  EXPECT_EQ(pixmaps[0][2][(16 * 32 + 16) * 4], 255);

  Json layout = watcher_.menu_layout();
  ASSERT_TRUE(layout.is_object());
  EXPECT_EQ(menu_labels(layout),
            (std::vector<std::string>{"Open Tavix", "Search\u2026", "Show / hide floating workers", "-",
                                      "Pause wake word for an hour", "Pause wake word", "-", "Keep this computer awake",
                                      "-", "Quit Tavix"}));
  auto props = [&](const std::string& label) { return menu_entry(layout, label)["props"]; };
  EXPECT_EQ(props("Search\u2026")["shortcut"], Json::parse(R"([["Control", "Shift", "space"]])"));
  EXPECT_EQ(props("Pause wake word")["shortcut"], Json::parse(R"([["Control", "Alt", "m"]])"));
  for (const char* label : {"Open Tavix", "Search\u2026", "Show / hide floating workers", "Quit Tavix"})
    EXPECT_TRUE(props(label).value("enabled", true)) << label;
  for (const char* label : {"Pause wake word for an hour", "Pause wake word", "Keep this computer awake"})
    EXPECT_FALSE(props(label).value("enabled", true)) << label;
  EXPECT_EQ(props("Keep this computer awake")["toggle-type"], "checkmark");
  // Main's page, once it runs, says it handles no keep-awake yet: disabled, unchecked.
  ASSERT_TRUE(eventually([&] { return keep_awake_item() == Json::array({false, 0}); })) << keep_awake_item();

  // Chosen while disabled (a panel may still send it): nothing happens, the mark stays.
  const int keep_awake = menu_entry(layout, "Keep this computer awake")["id"];
  ASSERT_TRUE(watcher_.click(keep_awake)) << watcher_.last_error();

  // Closing window main only hides it: the program goes on in the tray.
  auto main = main_window();
  ASSERT_TRUE(main && main->viewable);
  ASSERT_TRUE(gtk_test::send_close_request(x_.display(), main->id));
  ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));
  EXPECT_FALSE(program->wait_exit(300ms));
  EXPECT_EQ(keep_awake_item(), Json::array({false, 0}));

  ASSERT_TRUE(watcher_.click(menu_entry(layout, "Open Tavix")["id"]));
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); }));

  // A panel forwards a left click on the icon as Activate: window main comes back.
  ASSERT_TRUE(gtk_test::send_close_request(x_.display(), main_window()->id));
  ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));
  ASSERT_TRUE(watcher_.call_item("Activate", 5, 5)) << watcher_.last_error();
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "Activate left window main closed";
  // A panel that draws no menu of its own asks the item for it: the program's menu opens at
  // the pointer.
  xdotool("mousemove 300 200");
  ASSERT_TRUE(watcher_.call_item("ContextMenu", 300, 200)) << watcher_.last_error();
  ASSERT_TRUE(eventually([&] { return !popup_menus(x_.display()).empty(); })) << "ContextMenu opened no menu";
  const XWindow menu = popup_menus(x_.display()).front();
  EXPECT_EQ(menu.pid, main_window()->pid);
  EXPECT_EQ(std::pair(menu.x, menu.y), std::pair(300, 200));
  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return popup_menus(x_.display()).empty(); }));

  // The program may end before it answers the call: the exit code is the evidence.
  watcher_.click(menu_entry(layout, "Quit Tavix")["id"]);
  EXPECT_EQ(program->wait_exit(30s), 0) << watcher_.last_error();
}

TEST_F(ProgramTest, AShortcutHeldByAnotherProgramIsReportedAndLeftWhole) {
  KeyGrabber other(x_.display());
  const unsigned escape = other.keycode(XK_Escape);
  // One variant of Ctrl+Alt+Escape (with CapsLock) belongs to someone else.
  ASSERT_TRUE(other.grab(escape, ControlMask | Mod1Mask | LockMask));
  auto program = start();

  ASSERT_TRUE(eventually(
      [&] {
        return read_text(stderr_file()).find("[workers] pause shortcut unavailable: ") != std::string::npos;
      },
      30s))
      << read_text(stderr_file());
  EXPECT_NE(read_text(stderr_file()).find("Ctrl+Alt+Escape is already taken by another program"), std::string::npos)
      << read_text(stderr_file());
  // The variants the program did get were given back.
  for (unsigned mods : lock_variants(ControlMask | Mod1Mask)) {
    if (mods & LockMask && !(mods & Mod2Mask)) continue;  // ours
    EXPECT_FALSE(other.held_elsewhere(escape, mods)) << "variant " << mods << " left grabbed";
  }
  // The other shortcut is unaffected.
  EXPECT_TRUE(other.held_elsewhere(other.keycode(XK_space), ControlMask | ShiftMask));
}

TEST_F(ProgramTest, PauseShortcutAndASecondLaunchsLinkReachTheMainPage) {
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  session.execute(kRecordEvents, Json::array({Json::array({"workers://pause-shortcut", "workers://deep-link"})}));
  auto seen = [&] { return session.execute("return window.__seen"); };

  KeyGrabber other(x_.display());
  const unsigned escape = other.keycode(XK_Escape);
  ASSERT_TRUE(set_up_done(dir_ / "data")) << read_text(stderr_file());
  ASSERT_TRUE(other.held_elsewhere(escape, ControlMask | Mod1Mask)) << read_text(stderr_file());
  // Held long enough for the key to repeat many times: one press.
  xdotool("keydown ctrl+alt+Escape");
  std::this_thread::sleep_for(1500ms);
  xdotool("keyup ctrl+alt+Escape");
  ASSERT_TRUE(eventually([&] { return seen().size() >= 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(seen(), Json::parse(R"([["workers://pause-shortcut", null]])"));

  auto main = main_window();
  ASSERT_TRUE(main);
  ASSERT_TRUE(gtk_test::send_close_request(x_.display(), main->id));
  ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));

  // The interface is up (signed out, it shows the sign-in page) and follows the links.
  ASSERT_TRUE(eventually([&] { return session.execute("return !!document.querySelector('.sign-in-form')") == true; }))
      << session.execute("return document.body.innerText");

  // The second launch hands its link over and ends; the running program brings main forward.
  Child second({PROGRAM_PATH, "workers://settings/floating"}, env());
  EXPECT_EQ(second.wait_exit(30s), 0);
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); }));
  ASSERT_TRUE(eventually([&] { return seen().size() >= 2; }));
  EXPECT_EQ(seen()[1], Json::parse(R"(["workers://deep-link", "workers://settings/floating"])"));

  // The main window's interface took the link from the shell; signed out, it keeps it for the
  // workspace instead of acting on it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(session.execute("return !!document.querySelector('dialog.floating-settings[open]')"), false);
  EXPECT_EQ(session.execute_async(kInvoke, Json::array({"take_pending_deep_link", Json::object()})),
            Json({{"ok", nullptr}}));
}

TEST_F(ProgramTest, TrayFollowsTheInterfaceAndReportsTheUsersChoices) {
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  session.execute(kRecordEvents, Json::array({Json::array({"workers://keep-awake", "workers://wake-pause"})}));
  auto seen = [&] { return session.execute("return window.__seen"); };
  auto invoke = [&](const std::string& command, const Json& args) {
    return session.execute_async(kInvoke, Json::array({command, args}));
  };
  BusMonitor item_signals(bus_.address(), "type='signal',interface='org.kde.StatusNotifierItem'");
  ASSERT_TRUE(watcher_.wait_item());
  // The test stands in for the interface: the page's own start-up calls come first.
  ASSERT_TRUE(signed_out_page_shown(session));
  ASSERT_TRUE(eventually([&] { return keep_awake_item() == Json::array({false, 0}); })) << keep_awake_item();
  KeyGrabber other(x_.display());
  const unsigned m = other.keycode(XK_m);
  EXPECT_FALSE(other.held_elsewhere(m, ControlMask | Mod1Mask)) << "Ctrl+Alt+M before the wake word is on";

  const Json ok = {{"ok", nullptr}};
  EXPECT_EQ(invoke("set_wake_word_menu", {{"state", "paused"}}), ok);
  EXPECT_EQ(invoke("set_badge_count", {{"count", 3}}), ok);
  // Each of these changes the mark: off, then on again.
  EXPECT_EQ(invoke("set_keep_awake_menu", {{"held", false}}), ok);
  EXPECT_EQ(invoke("set_keep_awake_menu", {{"held", true}}), ok);

  Json layout = watcher_.menu_layout();
  auto props = [&](const std::string& label) { return menu_entry(layout, label)["props"]; };
  EXPECT_FALSE(props("Pause wake word for an hour").value("enabled", true));
  EXPECT_TRUE(props("Resume wake word").value("enabled", true));
  EXPECT_EQ(props("Resume wake word")["shortcut"], Json::parse(R"([["Control", "Alt", "m"]])"))
      << "the accelerator label went with the text";
  EXPECT_TRUE(props("Keep this computer awake").value("enabled", true));
  EXPECT_EQ(props("Keep this computer awake")["toggle-state"], 1);
  EXPECT_EQ(watcher_.item_property("ToolTip"),
            Json::parse(R"(["", [], "Tavix \u2014 3 unread \u00b7 wake word paused", ""])"));
  EXPECT_EQ(watcher_.item_property("Title"), "Tavix \u2014 3 unread \u00b7 wake word paused");
  // Told to the panel as it changed, so it need not ask.
  EXPECT_TRUE(eventually([&] {
    auto seen = item_signals.members();
    return std::count(seen.begin(), seen.end(), "NewToolTip") >= 2;
  })) << "no NewToolTip for each change";
  EXPECT_TRUE(other.held_elsewhere(m, ControlMask | Mod1Mask));

  // The user's choice flips the mark and is reported with the new state; the interface's own
  // changes before it were not reported back.
  ASSERT_TRUE(watcher_.click(menu_entry(layout, "Keep this computer awake")["id"]));
  ASSERT_TRUE(eventually([&] { return seen().size() >= 1; }));
  EXPECT_EQ(seen(), Json::parse(R"([["workers://keep-awake", false]])"));
  EXPECT_EQ(menu_entry(watcher_.menu_layout(), "Keep this computer awake")["props"]["toggle-state"], 0);

  ASSERT_TRUE(watcher_.click(menu_entry(layout, "Resume wake word")["id"]));
  ASSERT_TRUE(eventually([&] { return seen().size() >= 2; }));
  EXPECT_EQ(seen()[1], Json::parse(R"(["workers://wake-pause", "toggle"])"));

  // Off: Ctrl+Alt+M is let go in every lock variant.
  EXPECT_EQ(invoke("set_wake_word_menu", {{"state", "off"}}), ok);
  for (unsigned mods : lock_variants(ControlMask | Mod1Mask))
    EXPECT_FALSE(other.held_elsewhere(m, mods)) << "variant " << mods << " still grabbed";
}

TEST_F(ProgramTest, AfterMainReloadsTheKeepAwakeItemWaitsForTheInterfaceToHandleIt) {
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  ASSERT_TRUE(watcher_.wait_item());
  ASSERT_TRUE(signed_out_page_shown(session));
  // As a workspace that handles keep-awake leaves the item when its page reloads.
  ASSERT_EQ(session.execute_async(kInvoke, Json::array({"set_keep_awake_menu", {{"held", true}}})), Json({{"ok", nullptr}}));
  ASSERT_EQ(keep_awake_item(), Json::array({true, 1}));

  session.execute("location.reload();");
  // The reloaded page shows no workspace, so nothing handles the item: it cannot be chosen.
  ASSERT_TRUE(eventually([&] { return keep_awake_item() == Json::array({false, 0}); }, 30s)) << keep_awake_item();
  ASSERT_TRUE(signed_out_page_shown(session));
  session.execute(kRecordEvents, Json::array({Json::array({"workers://keep-awake"})}));
  ASSERT_TRUE(watcher_.click(menu_entry(watcher_.menu_layout(), "Keep this computer awake")["id"]))
      << watcher_.last_error();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(session.execute("return window.__seen"), Json::array());
  EXPECT_EQ(keep_awake_item(), Json::array({false, 0}));
}

}  // namespace
}  // namespace e2e
