// Every window's screens in the real program, signed out, at the second factor and signed in,
// with the main window at its normal and its smallest size: a screen that fits never scrolls
// the window. The pictures are left in the build folder to be looked at.
//
// The session is stored as a signed-in window would store it; the hosted services are not
// reachable here, so the second factor's methods and the workspaces show their failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "desktop.h"
#include "webdriver.h"

namespace e2e {
namespace {

using gtk_test::kInvoke;

// The palette window's width as the program makes it.
constexpr int kPaletteWidth = 780;


// Stores a session for `user` at assurance level `aal`; the other windows follow through the
// storage event, this one is told the same way.
constexpr const char* kStoreSession = R"JS(
  const [user, aal] = arguments;
  const part = (o) => btoa(JSON.stringify(o)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  const exp = Math.floor(Date.now() / 1000) + 86400;
  const token = part({alg: "HS256", typ: "JWT"}) + "." +
      part({sub: user.id, aal, exp, role: "authenticated", session_id: "s1"}) + ".c2ln";
  localStorage.setItem("workers-desktop-auth", JSON.stringify(
      {access_token: token, token_type: "bearer", expires_in: 86400, expires_at: exp, refresh_token: "r1", user}));
  window.dispatchEvent(new StorageEvent("storage", {key: "workers-desktop-auth"}));
)JS";

constexpr const char* kFits = R"JS(
  const e = document.scrollingElement;
  return {width: e.scrollWidth <= innerWidth, height: e.scrollHeight <= innerHeight,
          size: [innerWidth, innerHeight], scroll: [e.scrollWidth, e.scrollHeight]};
)JS";

bool fits(gtk_test::WebDriverSession& s) {
  Json answer = s.execute(kFits);
  return answer.is_object() && answer["width"] == true && answer["height"] == true;
}

class Screens : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    return e;
  }
  std::optional<XWindow> main_window() const { return main_window_on(x_.display()); }
  // The palette on screen, its page drawn and holding the keyboard: only then is a picture
  // of it a picture of the palette.
  bool palette_shown(gtk_test::WebDriverSession& s, const std::string& focused) {
    return eventually([&] {
      bool mapped = false;
      for (const auto& w : windows_of_class(x_.display(), "com.tavix.workers"))
        if (w.title.empty() && w.width == kPaletteWidth && w.viewable) mapped = true;
      return mapped && s.execute("return document.hasFocus() && !!document.activeElement?.matches(arguments[0])",
                                 {focused}) == true;
    }, 15s);
  }
  void xdotool(const std::string& args) const { gtk_test::run("DISPLAY=" + x_.display() + " xdotool " + args); }

  // Waits for `selector` in the current window; false on time-out.
  bool shows(gtk_test::WebDriverSession& s, const std::string& selector) {
    return eventually([&] { return s.execute("return !!document.querySelector(arguments[0])", {selector}) == true; }, 15s);
  }
  // The whole screen, so the see-through windows show as the user sees them.
  void picture(const std::string& name) {
    // Fonts and the launch screen's exit settle first.
    std::this_thread::sleep_for(600ms);
    auto path = std::filesystem::path(SCREENSHOT_DIR) / (name + ".png");
    gtk_test::run("DISPLAY=" + x_.display() + " import -window root " + path.string());
    std::cerr << "screens: " << path.string() << "\n";
  }
  // The main window at its normal and its smallest size: the screen fits both times.
  void both_sizes(gtk_test::WebDriverSession& s, const std::string& name) {
    auto main = main_window();
    ASSERT_TRUE(main);
    xdotool("windowsize " + std::to_string(main->id) + " 1280 860");
    ASSERT_TRUE(eventually([&] { return s.execute("return innerWidth") == 1280; }));
    picture(name);
    EXPECT_TRUE(fits(s)) << name << " " << s.execute(kFits);
    xdotool("windowsize " + std::to_string(main->id) + " 920 600");
    ASSERT_TRUE(eventually([&] { return s.execute("return innerWidth") == 920; }));
    picture(name + "-small");
    EXPECT_TRUE(fits(s)) << name << " small " << s.execute(kFits);
  }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
};

TEST_F(Screens, EveryWindowSignedOutAtTheSecondFactorAndSignedIn) {
  gtk_test::WebDriverSession s(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(s.started()) << s.error();
  auto invoke = [&](const std::string& command, const Json& args) {
    return s.execute_async(kInvoke, Json::array({command, args}));
  };
  const Json user = {{"id", "u1"}, {"aud", "authenticated"}, {"email", "ada.lovelace@example.com"}};
  Json with_factor = user;
  with_factor["factors"] = Json::array(
      {{{"id", "f1"}, {"factor_type", "totp"}, {"status", "verified"}, {"friendly_name", "Phone app"}}});

  // Signed out.
  ASSERT_TRUE(s.switch_to("main")) << s.error();
  ASSERT_TRUE(shows(s, ".sign-in-wall button.primary"));
  ASSERT_TRUE(eventually([&] { return s.execute("return !document.querySelector('.launch-screen')") == true; }));
  both_sizes(s, "main-sign-in");

  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(s.switch_to("palette"));
  ASSERT_TRUE(shows(s, ".palette-card button"));
  ASSERT_TRUE(palette_shown(s, ".palette-card button"));
  picture("palette-sign-in");
  EXPECT_TRUE(fits(s)) << "palette card " << s.execute(kFits);
  // Put away, so the dock's picture shows the dock.
  invoke("hide_palette", Json::object());

  ASSERT_EQ(invoke("set_floating_enabled", {{"enabled", true}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(s.switch_to("floating"));
  ASSERT_TRUE(shows(s, ".dock-locked .dock-sign-in"));
  picture("dock-locked");

  // At the second factor (the auth service cannot be reached here, so its methods do not load).
  ASSERT_TRUE(s.switch_to("main"));
  s.execute(kStoreSession, {with_factor, "aal1"});
  ASSERT_TRUE(shows(s, ".sign-in-form .form-error")) << s.execute("return document.body.innerText");
  both_sizes(s, "main-second-factor");
  ASSERT_TRUE(s.switch_to("palette"));
  ASSERT_TRUE(shows(s, ".palette-card button"));
  ASSERT_TRUE(s.switch_to("floating"));
  ASSERT_TRUE(shows(s, ".dock-locked .dock-sign-in"));

  // Signed in; the workspaces cannot load here either.
  ASSERT_TRUE(s.switch_to("main"));
  s.execute(kStoreSession, {user, "aal2"});
  ASSERT_TRUE(shows(s, "main[role=alert] button.primary"));
  both_sizes(s, "main-workspaces-failed");

  // The palette and the dock say the same, with a way to try again.
  ASSERT_TRUE(s.switch_to("palette"));
  ASSERT_TRUE(shows(s, ".palette-card[role=alert] button.primary"));
  invoke("hide_palette", Json::object());
  xdotool("mousemove 5 5 key ctrl+shift+space");
  ASSERT_TRUE(palette_shown(s, ".palette-card button.primary")) << s.execute("return document.body.innerText");
  EXPECT_EQ(s.execute("return document.querySelector('.palette-card h1').textContent"), "Couldn’t load your workspaces");
  picture("palette");
  EXPECT_TRUE(fits(s)) << "palette " << s.execute(kFits);
  invoke("hide_palette", Json::object());

  ASSERT_TRUE(s.switch_to("floating"));
  ASSERT_TRUE(shows(s, ".dock-stated .dock-state button"));
  picture("dock");
}

}  // namespace
}  // namespace e2e
