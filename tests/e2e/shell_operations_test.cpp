// The real program on a private X server and session bus: a page's notifications reach the
// desktop's notification service (played by the test) as written, and a page's context menu
// pops up at the pointer over its window and reports the item the user clicks, and a page's
// window and path queries answer from the real windows and folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>

#include "desktop.h"
#include "notification_server.h"
#include "webdriver.h"

namespace e2e {
namespace {

using gtk_test::run;

constexpr const char* kIdentifier = "com.tavix.workers";

constexpr const char* kNotify = R"JS(
  window.__notified = [];
  for (const [title, body] of arguments[0]) {
    const n = new Notification(title, {body});
    n.onshow = () => window.__notified.push("show");
    n.addEventListener("error", () => window.__notified.push("error"));
  }
)JS";

constexpr const char* kRequest = R"JS(
  const done = arguments[arguments.length - 1];
  Notification.requestPermission().then((answer) => done([answer, Notification.permission]));
)JS";

constexpr const char* kPopup = R"JS(
  const done = arguments[arguments.length - 1];
  window.__chosen = [];
  window.__WORKERS__.listen("workers://context-menu/e2e", (id) => window.__chosen.push(id));
  window.__WORKERS__.invoke("plugin:menu|popup", {event: "workers://context-menu/e2e", items: arguments[0]})
      .then((v) => done({ok: v}), (e) => done({error: e}));
)JS";

class ShellOperations : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    return e;
  }

  void xdotool(const std::string& args) const { run("DISPLAY=" + x_.display() + " xdotool " + args); }

  std::optional<XWindow> main_window() const { return main_window_on(x_.display(), true); }

  // The viewable windows of the program's that are none of the ones seen before.
  std::vector<XWindow> new_windows(const std::vector<XWindow>& before) const {
    std::vector<XWindow> out;
    for (const auto& w : windows_of_class(x_.display(), kIdentifier)) {
      bool known = false;
      for (const auto& b : before) known = known || (b.id == w.id && b.viewable == w.viewable);
      if (!known && w.viewable) out.push_back(w);
    }
    return out;
  }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
  StatusWatcher watcher_{bus_.address()};
};

TEST_F(ShellOperations, APagesNotificationReachesTheServiceAsWritten) {
  NotificationServer server(bus_.address(), /*body_markup=*/true);
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();

  EXPECT_EQ(session.execute_async(kRequest), Json::array({"granted", "granted"}));
  session.execute(kNotify, Json::array({Json::array({Json::array({"t", "b"}),
                                                     Json::array({"Tom & <i>Jerry</i>", "<b>1 < 2</b> & more"})})}));
  auto got = server.wait(2, 20s);
  ASSERT_EQ(got.size(), 2u);
  // Each notice is a call of its own, answered without waiting: they may reach the service in
  // either order.
  if (got[0].summary != "t") std::swap(got[0], got[1]);
  EXPECT_EQ(got[0].summary, "t");
  EXPECT_EQ(got[0].body, "b");
  EXPECT_EQ(got[0].app_name, "Tavix");
  // The service reads body markup, so the body travels escaped; the summary is plain text to it.
  EXPECT_EQ(got[1].summary, "Tom & <i>Jerry</i>");
  EXPECT_EQ(got[1].body, "&lt;b&gt;1 &lt; 2&lt;/b&gt; &amp; more");
  EXPECT_TRUE(eventually([&] { return session.execute("return window.__notified") == Json::array({"show", "show"}); }));
}

TEST_F(ShellOperations, WithoutANotificationServicePermissionIsDeniedAndNothingShows) {
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  EXPECT_EQ(session.execute_async(kRequest), Json::array({"denied", "denied"}));
  session.execute(kNotify, Json::array({Json::array({Json::array({"t", "b"})})}));
  EXPECT_TRUE(eventually([&] { return session.execute("return window.__notified") == Json::array({"error"}); }));
}

TEST_F(ShellOperations, AContextMenuPopsUpAtThePointerOverMainAndReportsTheClickedItem) {
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  ASSERT_TRUE(eventually([&] { return main_window().has_value(); }));
  const XWindow main = *main_window();
  const int px = main.x + 200, py = main.y + 150;
  xdotool("mousemove " + std::to_string(px) + " " + std::to_string(py));
  const auto before = windows_of_class(x_.display(), kIdentifier);

  const Json items = Json::parse(R"([{"id": "pin", "text": "Pin _workers <b>or</b> conversations…"},
                                     {"id": "settings", "text": "Floating workers settings…"},
                                     {"separator": true},
                                     {"id": "hide", "text": "Hide floating workers"}])");
  ASSERT_EQ(session.execute_async(kPopup, Json::array({items})), Json::object({{"ok", nullptr}}));
  std::vector<XWindow> menus;
  ASSERT_TRUE(eventually([&] { return !(menus = new_windows(before)).empty(); }, 10s)) << "no menu window appeared";
  const XWindow menu = menus.front();
  EXPECT_NEAR(menu.x, px, 8);
  EXPECT_NEAR(menu.y, py, 8);
  EXPECT_GT(menu.height, 60u) << "four rows";
  if (const char* shots = std::getenv("WORKERS_E2E_SCREENSHOTS"))
    save_screenshot(x_.display(), std::filesystem::path(shots) / "context-menu.png");

  // The last row is "Hide floating workers".
  xdotool("mousemove " + std::to_string(menu.x + static_cast<int>(menu.width) / 2) + " " +
          std::to_string(menu.y + static_cast<int>(menu.height) - 14) + " click 1");
  EXPECT_TRUE(eventually([&] { return session.execute("return window.__chosen") == Json::array({"hide"}); }))
      << session.execute("return window.__chosen");
  EXPECT_TRUE(eventually([&] { return new_windows(before).empty(); }, 5s)) << "the menu stayed open";

  // Dismissed with Escape: nothing reaches the page.
  ASSERT_EQ(session.execute_async(kPopup, Json::array({items})), Json::object({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return !new_windows(before).empty(); }, 10s));
  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return new_windows(before).empty(); }, 5s));
  EXPECT_EQ(session.execute("return window.__chosen"), Json::array());
}

TEST_F(ShellOperations, APagesWindowAndPathQueriesAnswerFromTheRealWindows) {
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  ASSERT_TRUE(eventually([&] { return main_window().has_value(); }));
  const XWindow main = *main_window();
  auto ask = [&](const std::string& command, Json args = Json::object()) {
    return session.execute_async(gtk_test::kInvoke, Json::array({command, args}));
  };
  auto ok = [](Json value) { return Json{{"ok", std::move(value)}}; };
  const Json palette{{"label", "palette"}};

  EXPECT_EQ(ask("plugin:window|title"), ok("Tavix"));
  EXPECT_EQ(ask("plugin:window|title", palette), ok(""));
  EXPECT_EQ(ask("plugin:window|is_always_on_top", palette), ok(true));
  EXPECT_EQ(ask("plugin:window|is_decorated", palette), ok(false));
  EXPECT_EQ(ask("plugin:window|is_resizable"), ok(true));
  // With no window manager the keyboard follows the pointer: over main, main has the focus;
  // the hidden palette has none.
  xdotool("mousemove " + std::to_string(main.x + 100) + " " + std::to_string(main.y + 100));
  EXPECT_TRUE(eventually([&] { return ask("plugin:window|is_focused") == ok(true); }))
      << ask("plugin:window|is_focused");
  EXPECT_EQ(ask("plugin:window|is_focused", palette), ok(false));

  // No window manager draws a frame: the outer size is the X window's own.
  const Json size{{"width", main.width}, {"height", main.height}};
  EXPECT_EQ(ask("plugin:window|outer_size"), ok(size));
  EXPECT_EQ(ask("plugin:window|inner_size"), ok(size));
  EXPECT_EQ(ask("plugin:webview|webview_size"), ok(size));
  EXPECT_EQ(ask("plugin:window|inner_position"), ok(Json{{"x", main.x}, {"y", main.y}}));

  EXPECT_EQ(ask("plugin:path|resolve_directory", {{"directory", 14}}),
            ok((dir_ / "data" / kIdentifier).string()));
  EXPECT_EQ(ask("plugin:path|resolve_directory", {{"directory", 21}, {"path", "notes"}}),
            ok((dir_ / "home" / "notes").string()));
  EXPECT_EQ(ask("plugin:path|join", {{"paths", {"a", "b/../c"}}}), ok("a/c"));
}

}  // namespace
}  // namespace e2e
