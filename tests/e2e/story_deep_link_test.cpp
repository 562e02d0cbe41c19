// Links of the program's own scheme as a user meets them: the program started by a link, a
// link opened elsewhere on the computer while the program runs in the tray (the desktop runs
// the handler the program registered, a second launch that hands the link over), and a
// second launch with several arguments, of which only the first link counts.
#include "story.h"

namespace e2e {
namespace {

using workers::testing::StandInServices;

class DeepLinks : public Story {};

constexpr const char* kSettingsOpen = "return !!document.querySelector('dialog.floating-settings[open]')";
constexpr const char* kPlace =
    "const m = document.querySelector('.workspace-main'); return m ? m.dataset.place + ':' + (m.dataset.placeId ?? '') : null";

TEST_F(DeepLinks, LinksAtStartFromTheDesktopAndFromASecondLaunchReachWindowMain) {
  // Started by the link: it waits through the sign-in, then the floating-workers settings
  // open over window main's workspace.
  auto& p = product({.args = {"workers://settings/floating"}});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  auto& driver = p.driver();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.sign-in-form')")) << p.text_of("main");
  EXPECT_EQ(driver.execute(kSettingsOpen), false) << "the link acted before there was a workspace";
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(eventually([&] { return driver.execute(kSettingsOpen).get<bool>(); })) << "no settings dialog";
  ASSERT_TRUE(eventually([&] { return viewable(main_window()); }));
  p.screenshot("deep-link-at-start");
  EXPECT_EQ(p.invoke("take_pending_deep_link"), Json({{"ok", nullptr}})) << "the interface left the link in the shell";
  ASSERT_TRUE(driver.click("dialog.floating-settings button:last-of-type"));
  ASSERT_TRUE(eventually([&] { return !driver.execute(kSettingsOpen).get<bool>(); })) << "Done did not close it";

  // The user closes window main (the program goes on in the tray) and opens a link in another
  // program: the desktop starts the registered handler, which hands the link over and ends.
  ASSERT_TRUE(gtk_test::send_close_request(p.display(), main_window()->id));
  ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));
  gtk_test::Child desktop({"gio", "open", "workers://settings/floating"}, desktop_env());
  EXPECT_EQ(desktop.wait_exit(30s), 0);
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "window main did not come forward";
  EXPECT_TRUE(eventually([&] { return driver.execute(kSettingsOpen).get<bool>(); })) << "no settings dialog";
  p.screenshot("deep-link-from-the-desktop");
  ASSERT_TRUE(driver.click("dialog.floating-settings button:last-of-type"));

  // A second launch by hand: the first argument of the scheme is delivered unchanged, once;
  // an option before it and a later link are not.
  const std::string worker = std::string("workers://worker/") + StandInServices::kGraceId + "?from=shell";
  gtk_test::Child second({PROGRAM_PATH, "--verbose", worker, std::string("workers://channel/") + StandInServices::kLaunchPlansId},
                         desktop_env());
  EXPECT_EQ(second.wait_exit(30s), 0) << "the second launch did not hand over and end";
  const std::string grace = std::string("worker:") + StandInServices::kGraceId;
  ASSERT_TRUE(eventually([&] { return driver.execute(kPlace) == grace; })) << driver.execute(kPlace);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(driver.execute(kPlace), grace) << "a later link of the launch was delivered too";
  // Opened once: one step back is home.
  ASSERT_TRUE(driver.click("button[aria-label='Back']"));
  EXPECT_EQ(driver.execute(kPlace), "home:");
  EXPECT_EQ(driver.execute("return document.querySelector(\"button[aria-label='Back']\").disabled"), true);
  EXPECT_EQ(p.invoke("take_pending_deep_link"), Json({{"ok", nullptr}}));
  for (const auto& w : windows_of_class(p.display(), Product::kIdentifier))
    EXPECT_TRUE(w.pid == 0 || w.pid == main_window()->pid) << "a second launch left window " << w.title;
}

}  // namespace
}  // namespace e2e
