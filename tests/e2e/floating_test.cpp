// The floating dock in the real program on a private X server: shown at the work area's
// edge once its interface reports its layout, auto-hidden after the pointer leaves,
// switched by Ctrl+Alt+W, switched off by its close, and its conversation never shown
// for an outdated revision.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop.h"
#include "webdriver.h"

namespace e2e {
namespace {

using gtk_test::kInvoke;

constexpr const char* kIdentifier = "com.tavix.workers";
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

class FloatingDockTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    return e;
  }
  void xdotool(const std::string& args) const { gtk_test::run("DISPLAY=" + x_.display() + " xdotool " + args); }
  std::optional<XWindow> window(const std::string& title) const {
    for (const auto& w : windows_of_class(x_.display(), kIdentifier))
      if (w.title == title) return w;
    return std::nullopt;
  }
  std::optional<XWindow> dock() const { return window("Floating workers"); }
  std::optional<XWindow> chat() const { return window("Worker conversation"); }
  static bool viewable(const std::optional<XWindow>& w) { return w && w->viewable; }
  std::optional<std::string> workers_file() const {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_.path(), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "floating-workers.json") return read_text(it->path());
    return std::nullopt;
  }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
};

TEST_F(FloatingDockTest, ShowsHidesSwitchesAndClosesTheDock) {
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  auto invoke = [&](const std::string& command, const Json& args) {
    return session.execute_async(kInvoke, Json::array({command, args}));
  };
  auto state = [&] { return invoke("get_floating_state", Json::object())["ok"]; };
  const Json ok = {{"ok", nullptr}};
  xdotool("mousemove 5 5");

  // Hidden while off; on, at the right edge, centred, at the reported rail height. (The
  // interface in the dock reports a layout of its own too; the rule that the dock waits for
  // the first report is checked on the simulated desktop.)
  ASSERT_TRUE(eventually([&] { return dock().has_value(); }));
  EXPECT_FALSE(viewable(dock()));
  // Off, neither of the dock's windows has loaded its page; switched on, both do.
  EXPECT_FALSE(session.switch_to("floating", 1s));
  EXPECT_FALSE(session.switch_to("floating-chat", 1s));
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  ASSERT_EQ(invoke("set_floating_enabled", {{"enabled", true}}), ok);
  ASSERT_TRUE(session.switch_to("floating-chat")) << session.error();
  ASSERT_TRUE(session.switch_to("floating")) << session.error();
  ASSERT_EQ(invoke("set_floating_layout", {{"railHeight", 300}}), ok);
  ASSERT_TRUE(eventually([&] { return viewable(dock()); }));
  ASSERT_TRUE(eventually([&] { return dock()->x == kScreenWidth - 12 - 80 && dock()->height == 300; }))
      << dock()->x << "," << dock()->y << " " << dock()->width << "x" << dock()->height;
  EXPECT_EQ(dock()->y, (kScreenHeight - 300) / 2);
  // On every virtual desktop, so a desktop switch never leaves the dock behind. (GDK writes both
  // properties when a stuck window maps; the conversation window has the same options.)
  const std::string dock_props = gtk_test::run("DISPLAY=" + x_.display() + " xprop -id " + std::to_string(dock()->id));
  EXPECT_NE(dock_props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << dock_props;
  EXPECT_NE(dock_props.find("_NET_WM_STATE_STICKY"), std::string::npos) << dock_props;
  if (const char* shots = std::getenv("FLOATING_SCREENSHOTS"))
    gtk_test::run("DISPLAY=" + x_.display() + " import -window root " + std::string(shots) + "/dock.png");

  // A panel: an outdated revision never shows the conversation window. (Whether the current
  // one does is the interface's to decide here: signed out, its dock closes a panel whose
  // worker it does not know; the transitions are checked on the simulated desktop.)
  ASSERT_EQ(invoke("set_floating_panel", {{"panel", {{"userId", "u"}, {"orgId", "o"}}}, {"toggle", false},
                                          {"expectedRevision", nullptr}}),
            ok);
  const uint64_t revision = state()["revision"];
  ASSERT_TRUE(session.switch_to("floating-chat")) << session.error();
  EXPECT_EQ(invoke("show_floating_panel", {{"revision", revision - 1}}), ok);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(viewable(chat())) << "shown for an outdated revision";
  ASSERT_TRUE(session.switch_to("floating")) << session.error();

  // Closing the dock switches it off, on disk too, and takes the conversation along.
  ASSERT_TRUE(gtk_test::send_close_request(x_.display(), dock()->id));
  ASSERT_TRUE(eventually([&] { return !viewable(dock()); }));
  EXPECT_TRUE(eventually([&] { return !viewable(chat()); }));
  EXPECT_EQ(workers_file(), "false");
  EXPECT_FALSE(state()["enabled"]);
  ASSERT_TRUE(dock().has_value()) << "the close was refused";

  // Ctrl+Alt+W follows the setting and switches the dock.
  ASSERT_EQ(invoke("set_floating_settings", {{"settings", {{"shortcut", true}}}}), ok);
  xdotool("key ctrl+alt+w");
  ASSERT_TRUE(eventually([&] { return viewable(dock()); })) << read_text(dir_ / "stderr.txt");
  EXPECT_EQ(workers_file(), "true");
  xdotool("key ctrl+alt+w");
  ASSERT_TRUE(eventually([&] { return !viewable(dock()); }));
  xdotool("key ctrl+alt+w");
  ASSERT_TRUE(eventually([&] { return viewable(dock()); }));

  // Auto-hide: flush at the edge, hidden 700 ms after the pointer left, back at the edge band.
  ASSERT_EQ(invoke("set_floating_settings", {{"settings", {{"shortcut", true}, {"autoHide", true}}}}), ok);
  ASSERT_TRUE(eventually([&] { return dock()->x == kScreenWidth - 80; }));
  xdotool("mousemove " + std::to_string(kScreenWidth - 40) + " 500");
  std::this_thread::sleep_for(300ms);
  xdotool("mousemove 100 100");
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !state()["revealed"].get<bool>(); }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - left, 600ms) << "hidden before the pointer had been away 700 ms";
  EXPECT_TRUE(viewable(dock())) << "a hidden dock stays mapped and only lets the pointer through";
  xdotool("mousemove " + std::to_string(kScreenWidth - 2) + " 500");
  EXPECT_TRUE(eventually([&] { return state()["revealed"].get<bool>(); }, 5s));
}

}  // namespace
}  // namespace e2e
