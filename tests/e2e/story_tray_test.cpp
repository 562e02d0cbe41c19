// The tray icon as a user meets it in a real desktop's tray: with window main closed to the
// tray, a left click on the icon brings window main back and opens no menu, and a right click
// opens the menu and leaves window main closed. In a panel's status-notifier area, which
// draws the icon itself, the icon comes back when the panel restarts; on a desktop whose
// panel runs no watcher, or whose watcher runs without a host, the icon sits in the XEmbed
// notification area and answers the same, goes from there when a panel's host comes, and
// comes back there when that host ends.
#include "story.h"

namespace e2e {
namespace {

class TrayStory : public Story {
 protected:
  // Starts the product beside `kind` of tray host, which comes first, as a desktop's panel does;
  // with `lone_watcher`, after a bar's status-notifier watcher left running without its bar.
  void start_with(TrayHost::Kind kind, bool lone_watcher = false) {
    auto& p = product_without_tray_host();
    if (lone_watcher) {
      watcher_ = std::make_unique<gtk_test::Child>(std::vector<std::string>{"status-notifier-watcher"}, desktop_env());
      ASSERT_EQ(gtk_test::run("DBUS_SESSION_BUS_ADDRESS='" + p.bus_address() +
                              "' gdbus wait --session --timeout 20 org.kde.StatusNotifierWatcher && echo up"),
                "up\n")
          << "status-notifier-watcher did not come up";
    }
    host_ = std::make_unique<TrayHost>(kind, desktop_env());
    menu_calls_ =
        std::make_unique<BusMonitor>(p.bus_address(), "type='method_call',interface='com.canonical.dbusmenu'");
    ASSERT_TRUE(p.start()) << p.error();
  }

  // The user closes window main: the program goes on in the tray.
  void close_main() {
    ASSERT_TRUE(eventually([&] { return viewable(main_window()); }));
    ASSERT_TRUE(gtk_test::send_close_request(product_->display(), main_window()->id));
    ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));
  }

  void click(const std::pair<int, int>& at, int button) {
    xdotool("mousemove " + std::to_string(at.first) + " " + std::to_string(at.second) + " click " +
            std::to_string(button));
  }

  // A host asks a menu for its entries as it opens it (AboutToShow, or AboutToShowGroup).
  bool menu_asked() const {
    for (const auto& member : menu_calls_->members())
      if (member.rfind("AboutToShow", 0) == 0) return true;
    return false;
  }

  bool menu_on_screen() const { return !popup_menus(product_->display()).empty(); }

  // What a click leaves behind shows within this long; what it must not do has not happened
  // by then either.
  static constexpr auto kSettle = 700ms;

  std::unique_ptr<gtk_test::Child> watcher_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<BusMonitor> menu_calls_;
};

TEST_F(TrayStory, InAPanelALeftClickShowsMainARightClickOpensTheMenuAndTheIconOutlivesAPanelRestart) {
  ASSERT_NO_FATAL_FAILURE(start_with(TrayHost::Kind::StatusNotifier));
  auto icon = host_->wait_icon();
  ASSERT_TRUE(icon) << "the panel shows no icon";
  product_->screenshot("tray-panel");
  close_main();

  click(*icon, 1);
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "a left click left window main closed";
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(menu_asked()) << "a left click opened the menu";
  EXPECT_FALSE(menu_on_screen());

  close_main();
  click(*icon, 3);
  EXPECT_TRUE(eventually([&] { return menu_on_screen(); })) << "a right click opened no menu";
  EXPECT_TRUE(menu_asked());
  product_->screenshot("tray-panel-menu");
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(viewable(main_window())) << "a right click showed window main";
  xdotool("key Escape");
  ASSERT_TRUE(eventually([&] { return !menu_on_screen(); }));

  // The panel restarts: its new watcher knows no items until they register again.
  host_->stop();
  host_->start();
  icon = host_->wait_icon();
  ASSERT_TRUE(icon) << "the icon did not come back after the panel restarted";
  click(*icon, 1);
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "the icon came back without its left click";
}

TEST_F(TrayStory, WithoutAPanelsWatcherTheIconInTheNotificationAreaAnswersTheSameClicks) {
  ASSERT_NO_FATAL_FAILURE(start_with(TrayHost::Kind::NotificationArea));
  auto icon = host_->wait_icon();
  ASSERT_TRUE(icon) << "the notification area shows no icon";
  close_main();

  click(*icon, 1);
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "a left click left window main closed";
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(menu_on_screen()) << "a left click opened the menu";

  close_main();
  click(*icon, 3);
  ASSERT_TRUE(eventually([&] { return menu_on_screen(); })) << "a right click opened no menu";
  // The program's own menu, at the pointer.
  const XWindow menu = popup_menus(product_->display()).front();
  EXPECT_EQ(menu.pid, main_window()->pid);
  EXPECT_LE(std::abs(menu.x - icon->first), 40);
  product_->screenshot("tray-notification-area-menu");
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(viewable(main_window())) << "a right click showed window main";
  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return !menu_on_screen(); }));
}

// Some tiling set-ups start a bar's watcher on its own: the item registers with it, but no
// host draws it until a panel comes and registers with that watcher. That watcher tells of
// hosts that come and says nothing of one that leaves.
TEST_F(TrayStory, BesideAWatcherWithoutAHostTheIconSitsInTheNotificationAreaWhileNoPanelDrawsIt) {
  ASSERT_NO_FATAL_FAILURE(start_with(TrayHost::Kind::NotificationArea, /*lone_watcher=*/true));
  auto icon = host_->wait_icon();
  ASSERT_TRUE(icon) << "the notification area shows no icon beside a watcher without a host";
  product_->screenshot("tray-lone-watcher");
  close_main();
  click(*icon, 1);
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "a left click left window main closed";

  // The panel finds the watcher running and only registers its host with it.
  TrayHost panel(TrayHost::Kind::StatusNotifier, desktop_env());
  EXPECT_TRUE(panel.wait_icon()) << "the panel does not show the icon";
  EXPECT_TRUE(eventually([&] { return !host_->shows_icon(); })) << "the notification area kept its icon";
  product_->screenshot("tray-lone-watcher-panel-came");
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(host_->shows_icon()) << "the icon came back to the notification area beside the panel's";
  EXPECT_TRUE(panel.shows_icon());

  // The panel is closed, and the watcher says nothing of it: the menu, Quit among its entries,
  // must not be out of reach.
  panel.end();
  icon = host_->wait_icon();
  ASSERT_TRUE(icon) << "no icon anywhere after the panel ended";
  product_->screenshot("tray-lone-watcher-panel-went");
  close_main();
  click(*icon, 1);
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "the icon came back without its left click";

  // A panel comes again: the icon is in the panel alone.
  panel.start();
  EXPECT_TRUE(panel.wait_icon()) << "the panel that came again does not show the icon";
  EXPECT_TRUE(eventually([&] { return !host_->shows_icon(); })) << "the notification area kept its icon";
}

}  // namespace
}  // namespace e2e
