// The palette as a user meets it: opened by its shortcut from anywhere, and its choice
// bringing window main forward while the palette goes away.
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
    if (!eventually([&] { return other.held_elsewhere(other.keycode(XK_space), ControlMask | ShiftMask); }, 30s))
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

}  // namespace
}  // namespace e2e
