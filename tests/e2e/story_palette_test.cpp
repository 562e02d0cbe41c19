// The palette as a user meets it: opened by its shortcut from anywhere, filtered as the user
// types, and its choice bringing window main forward (at the chosen place) while the palette
// goes away; signed out, it sends the user to window main to sign in.
#include "story.h"

#include "windows/windows.h"

#include <X11/X.h>
#include <X11/keysym.h>

namespace e2e {
namespace {

class Palette : public Story {
 protected:
  std::optional<XWindow> palette_window() const {
    return window([](const XWindow& w) {
      return w.title.empty() && w.width == workers::windows::kPaletteWidth &&
             w.height == workers::windows::kPaletteHeight;
    });
  }

  // Ctrl+Shift+Space once the program holds it; the palette is on screen afterwards.
  ::testing::AssertionResult open_palette() {
    KeyGrabber other(product_->display());
    if (!set_up_done(product_->dir() / "data") || !other.held_elsewhere(other.keycode(XK_space), ControlMask | ShiftMask))
      return ::testing::AssertionFailure() << "the program never took Ctrl+Shift+Space";
    // With no window manager the focus follows the pointer: keep it off the palette's place,
    // where the palette would get and lose the focus as it appears.
    xdotool("mousemove 5 5");
    xdotool("key ctrl+shift+space");
    if (!eventually([&] { return viewable(palette_window()); }))
      return ::testing::AssertionFailure() << "the shortcut did not show the palette";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(Palette, SignedOutItsCardOpensWindowMain) {
  auto& p = product();
  ASSERT_TRUE(p.start()) << p.error();
  auto& driver = p.driver();
  ASSERT_TRUE(eventually([&] { return viewable(main_window()); }));
  ASSERT_TRUE(gtk_test::send_close_request(p.display(), main_window()->id));
  ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));

  ASSERT_TRUE(open_palette());
  ASSERT_TRUE(driver.switch_to("palette")) << driver.error();
  ASSERT_TRUE(eventually([&] {
    return driver.execute("return document.querySelector('.palette-card h1')?.textContent") ==
           "Sign in to Tavix first";
  })) << driver.execute("return document.body.innerHTML");
  EXPECT_EQ(driver.execute("return document.activeElement?.textContent"), "Open Tavix");
  p.screenshot("palette-signed-out");

  // Enter on the focused "Open Tavix": window main comes forward, the palette goes.
  xdotool("key Return");
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "window main did not open";
  EXPECT_TRUE(eventually([&] { return !viewable(palette_window()); })) << "the palette stayed";
}

TEST_F(Palette, SignedInItFiltersAsTheUserTypesAndItsChoiceOpensThatPlaceInWindowMain) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  auto& driver = p.driver();
  ASSERT_TRUE(gtk_test::send_close_request(p.display(), main_window()->id));
  ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));

  ASSERT_TRUE(open_palette());
  const std::string options = "[...document.querySelectorAll('.palette-option')].map(o => o.textContent)";
  ASSERT_TRUE(p.wait_for("palette", "document.activeElement?.classList.contains('palette-field')"))
      << p.text_of("palette");
  // The places, then the workspace's workers and conversations once the hosted API answered.
  Json everything;
  ASSERT_TRUE(eventually([&] { return (everything = driver.execute("return " + options)).size() > 3; })) << everything;
  EXPECT_EQ((std::vector<Json>(everything.begin(), everything.begin() + 3)),
            (std::vector<Json>{"New Assistant chat", "Home", "Drive"}));
  p.screenshot("palette-everything");
  xdotool("type --delay 50 'DRI'");
  ASSERT_TRUE(eventually([&] { return driver.execute("return " + options) == Json::array({"Drive"}); }))
      << driver.execute("return " + options);
  p.screenshot("palette-filtered");

  xdotool("key Return");
  EXPECT_TRUE(eventually([&] { return viewable(main_window()); })) << "window main did not open";
  EXPECT_TRUE(eventually([&] { return !viewable(palette_window()); })) << "the palette stayed";
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.workspace-main')?.dataset.place === 'drive'"))
      << p.text_of("main");

  // Shown again, it starts from an empty search.
  xdotool("mousemove 5 5 key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return viewable(palette_window()); }));
  EXPECT_TRUE(p.wait_for("palette", "document.querySelector('.palette-field')?.value === '' && " + options +
                                        ".length === " + std::to_string(everything.size())));
}

// A user whose last workspace went away meanwhile: the palette says so instead of offering
// places in a workspace that is not there, and Escape still puts it away.
TEST_F(Palette, WithoutAWorkspaceItSaysSo) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(gtk_test::send_close_request(p.display(), main_window()->id));
  ASSERT_TRUE(eventually([&] { return !viewable(main_window()); }));
  p.services().set_workspaces(Json::array());

  ASSERT_TRUE(open_palette());
  auto& driver = p.driver();
  ASSERT_TRUE(driver.switch_to("palette")) << driver.error();
  // The lists are read again when another window changes the current workspace (and once a
  // minute): a change of it stands in for the wait.
  driver.execute(R"JS(window.dispatchEvent(new StorageEvent("storage", {key: "workers-desktop-last-org"}));)JS");
  ASSERT_TRUE(p.wait_for("palette", "document.querySelector('.palette-card h1')?.textContent === 'No workspace yet'"))
      << p.text_of("palette");
  EXPECT_EQ(driver.execute("return document.querySelector('.palette-card p').textContent"),
            "Open the main Tavix window to set up your workspace.");
  EXPECT_EQ(driver.execute("return document.querySelector('.palette-field')"), nullptr);
  EXPECT_TRUE(p.wait_for("palette", "document.hasFocus() && document.activeElement?.textContent === 'Open Tavix'"));
  p.screenshot("palette-no-workspace");

  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return !viewable(palette_window()); })) << "Escape left the palette open";
}

}  // namespace
}  // namespace e2e
