// The colour scheme as a user changes it: Appearance → Dark in window main's user menu, chosen
// with the pointer, turns window main dark at once and the palette with it (another page, told
// through the storage the windows share); Light brings both back. The choice is this computer's:
// signing out keeps it in every window, the dock included, and in the menu after signing in
// again. The list a drop-down opens, which the toolkit draws, takes the chosen look too.
// Pictures under <build folder>/screenshots.
#include <regex>

#include "story.h"

#include "windows/windows.h"

namespace e2e {
namespace {

// What a window's document resolved: whether the class its style sheets key on is set, and
// which scheme's background (the launch screen's colours) fills the window; the palette's
// window is see-through around its card. The engine reports a colour in whichever form it
// likes: each is compared as the pixel it paints.
constexpr const char* kLook = R"JS(
  const rgb = (colour) => {
    const pen = document.createElement('canvas').getContext('2d');
    pen.fillStyle = colour;
    pen.fillRect(0, 0, 1, 1);
    return pen.getImageData(0, 0, 1, 1).data.join();
  };
  const surface = document.querySelector('.surface.palette') ?? document.body;
  const background = rgb(getComputedStyle(surface).backgroundColor);
  const scheme = background === rgb('oklch(0.148 0.004 228.8)') ? 'dark'
      : background === rgb('oklch(1 0 0)') ? 'light' : getComputedStyle(surface).backgroundColor;
  return [document.documentElement.classList.contains('dark') ? 'dark' : 'light', scheme];
)JS";

class Appearance : public Story {
 protected:
  std::optional<XWindow> palette() const {
    return window([](const XWindow& w) { return w.title.empty() && w.width == workers::windows::kPaletteWidth; });
  }

  // The real pointer's click on window main's element matching `selector` whose text includes `text`.
  ::testing::AssertionResult press(const std::string& selector, const std::string& text) {
    if (pointer_click_in_main(selector, text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "nothing to press for " << text << " " << product_->driver().error();
  }

  // Opens the user menu and chooses `choice` under Appearance, as the user does.
  ::testing::AssertionResult choose_appearance(const std::string& choice) {
    if (auto pressed = press(".user-menu-button", ""); !pressed) return pressed;
    if (!product_->wait_for("main", "document.querySelector('.user-menu-button').getAttribute('aria-expanded') === 'true'"))
      return ::testing::AssertionFailure() << "the pointer did not open the user menu";
    if (auto pressed = press(".user-menu [role=menuitemradio]", choice); !pressed) return pressed;
    if (!product_->wait_for("main", "document.querySelector('.user-menu [role=menuitemradio][aria-checked=true]')"
                                    "?.textContent.trim() === '" + choice + "'"))
      return ::testing::AssertionFailure() << choice << " is not the checked choice";
    return ::testing::AssertionSuccess();
  }

  bool looks(const std::string& label, const std::string& scheme) {
    return eventually([&] {
      return product_->driver().switch_to(label) && product_->driver().execute(kLook) == Json::array({scheme, scheme});
    });
  }

  // How bright the screen is at (x, y) of window main's page: 0 black to 255 white.
  int brightness_in_main(int x, int y) {
    const auto main = main_window();
    if (!main) return -1;
    const std::string pixel = gtk_test::run("import -display " + product_->display() + " -window root -crop 1x1+" +
                                            std::to_string(main->x + x) + "+" + std::to_string(main->y + y) +
                                            " -depth 8 txt:- 2>/dev/null");
    std::smatch rgb;
    if (!std::regex_search(pixel, rgb, std::regex(R"(\((\d+),(\d+),(\d+))"))) return -1;
    return (std::stoi(rgb[1]) + std::stoi(rgb[2]) + std::stoi(rgb[3])) / 3;
  }

  // The palette called by its shortcut, pictured, and put away again.
  void picture_palette(const std::string& name) {
    xdotool("mousemove 5 5 key ctrl+shift+space");
    ASSERT_TRUE(eventually([&] { return viewable(palette()); })) << "the shortcut did not show the palette";
    ASSERT_TRUE(product_->wait_for("palette", "document.activeElement?.classList.contains('palette-field')"));
    std::this_thread::sleep_for(500ms);  // the card's entrance settles
    product_->screenshot(name);
    xdotool("key Escape");
    ASSERT_TRUE(eventually([&] { return !viewable(palette()); }));
  }
};

TEST_F(Appearance, DarkChosenInMainsUserMenuTurnsMainAndThePaletteDarkAndLightBringsThemBack) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  // Nothing chosen yet: light everywhere.
  ASSERT_TRUE(looks("main", "light")) << p.driver().execute(kLook);
  ASSERT_TRUE(looks("palette", "light")) << p.driver().execute(kLook);

  ASSERT_TRUE(choose_appearance("Dark"));
  EXPECT_TRUE(looks("main", "dark")) << p.driver().execute(kLook);
  EXPECT_TRUE(looks("palette", "dark")) << p.driver().execute(kLook);
  // The menu stays open on the choice, so the picture shows both.
  std::this_thread::sleep_for(300ms);
  p.screenshot("appearance-dark-main");
  picture_palette("appearance-dark-palette");

  ASSERT_TRUE(choose_appearance("Light"));
  EXPECT_TRUE(looks("main", "light")) << p.driver().execute(kLook);
  EXPECT_TRUE(looks("palette", "light")) << p.driver().execute(kLook);
  std::this_thread::sleep_for(300ms);
  p.screenshot("appearance-light-main");
  picture_palette("appearance-light-palette");
}

TEST_F(Appearance, DarkOutlastsSigningOutInEveryWindowAndTheMenu) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(p.driver().switch_to("main"));
  ASSERT_EQ(p.invoke("set_floating_enabled", {{"enabled", true}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(choose_appearance("Dark"));
  // The dock's window is see-through around its rail: its page's class says its scheme.
  const auto dock_dark = [&] {
    return eventually([&] {
      return p.driver().switch_to("floating") &&
             p.driver().execute("return document.documentElement.classList.contains('dark')") == true;
    });
  };
  ASSERT_TRUE(dock_dark());

  // "Sign out", the menu's last entry, with the pointer.
  ASSERT_TRUE(press(".user-menu [role=menuitem]:last-of-type", "Sign out"));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.sign-in-form:not(.compact)') && "
                                 "localStorage.getItem('workers-desktop-auth') === null"))
      << p.text_of("main");
  // The clear of the windows' storage runs on after the sign-out has answered: look a little later.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(dock_dark());
  for (const char* label : {"main", "palette", "floating"}) {
    SCOPED_TRACE(label);
    if (std::string(label) != "floating") {
      EXPECT_TRUE(looks(label, "dark")) << p.driver().execute(kLook);
    }
    EXPECT_EQ(p.driver().execute("return localStorage.getItem('workers.color-scheme')"), "dark");
  }
  ASSERT_TRUE(p.driver().switch_to("main"));
  p.screenshot("appearance-dark-signed-out");
  // The palette, called again, asks to sign in first in the same look.
  xdotool("mousemove 5 5 key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return viewable(palette()); })) << "the shortcut did not show the palette";
  ASSERT_TRUE(p.wait_for("palette", "document.querySelector('.palette-card')"));
  EXPECT_TRUE(looks("palette", "dark")) << p.driver().execute(kLook);
  std::this_thread::sleep_for(500ms);  // the card's entrance settles
  p.screenshot("appearance-dark-signed-out-palette");
  xdotool("key Escape");
  ASSERT_TRUE(eventually([&] { return !viewable(palette()); }));

  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(press(".user-menu-button", ""));
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.user-menu [role=menuitemradio][aria-checked=true]')"
                                 "?.textContent.trim() === 'Dark'"));
  EXPECT_TRUE(looks("main", "dark")) << p.driver().execute(kLook);
}

TEST_F(Appearance, TheListOfADropDownOpensInTheChosenLookAndSystemGivesTheDesktopsBack) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(choose_appearance("Dark"));
  ASSERT_TRUE(press(".user-menu-button", ""));  // the menu closes

  // The settings dialog's "Screen edge", opened with the pointer: its list is the toolkit's.
  ASSERT_EQ(p.invoke("show_floating_settings"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('dialog[open] select')"));
  const Json box = p.driver().execute(
      "const r = document.querySelector('dialog[open] select').getBoundingClientRect();"
      " return [Math.round(r.right), Math.round(r.bottom)];");
  ASSERT_TRUE(pointer_click_in_main("dialog[open] select", "Right"));
  // The list's first row, beside its short label, just under the box.
  const int x = box[0].get<int>() - 8, y = box[1].get<int>() + 8;
  EXPECT_TRUE(eventually([&] { return brightness_in_main(x, y) >= 0 && brightness_in_main(x, y) < 100; }, 5s))
      << "the list opened in the light look: " << brightness_in_main(x, y);
  p.screenshot("appearance-dark-drop-down");
  // Escape closes the list, and then the dialog.
  ASSERT_TRUE(eventually([&] {
    xdotool("key Escape");
    return p.wait_for("main", "!document.querySelector('dialog[open]')", 500ms);
  }));

  // Under "System" the desktop's own light look comes back: the page reads the desktop's setting
  // through GTK's, which the dark choice had changed.
  ASSERT_TRUE(choose_appearance("System"));
  EXPECT_TRUE(looks("main", "light")) << p.driver().execute(kLook);
}

}  // namespace
}  // namespace e2e
