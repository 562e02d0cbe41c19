// The main workspace as a user reaches it: a link that started the program waits through the
// sign-in and then opens its worker; the palette's choice and the dock's "Open conversation in
// Tavix" take window main to that conversation; a link naming another workspace switches to
// it; the user menu turns the dock on, opens its settings and checks for updates; the update
// banner over the workspace leaves it the window's height, and this copy (a build folder,
// which cannot replace itself) says what to do instead of offering a retry.
#include "story.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <tuple>

#include "tls_server.h"
#include "windows/windows.h"

namespace e2e {
namespace {

using workers::testing::StandInServices;
using workers::testing::TlsAnswer;
using workers::testing::TlsServer;

// Where window main's workspace is: its place and the id it shows, "home:" at home.
constexpr const char* kPlace =
    "(() => { const m = document.querySelector('.workspace-main');"
    " return m ? m.dataset.place + ':' + (m.dataset.placeId ?? '') : null; })()";

std::string place_is(const std::string& kind, const std::string& id = "") {
  return std::string(kPlace) + " === '" + kind + ":" + id + "'";
}

// The page against the window: nothing reaches past its side or its foot.
constexpr const char* kFits = R"JS(
  const e = document.scrollingElement;
  return {fits: e.scrollWidth <= innerWidth && e.scrollHeight <= innerHeight,
          page: [e.scrollWidth, e.scrollHeight], window: [innerWidth, innerHeight]};
)JS";

// What the main window's banner says: its text, its detail and its buttons' labels.
constexpr const char* kBanner = R"JS(
  const box = document.querySelector("#update-banner .update-banner");
  return box && {
    title: box.querySelector("strong")?.textContent ?? "",
    text: box.querySelector("p")?.textContent ?? "",
    detail: box.querySelector(".failure-detail code")?.textContent ?? null,
    buttons: [...box.querySelectorAll("button")].map((b) => b.textContent),
  };
)JS";

class Workspace : public Story {
 protected:
  std::optional<XWindow> titled(const std::string& title) const {
    return window([&](const XWindow& w) { return w.title == title; });
  }
  std::optional<XWindow> dock() const { return titled("Floating workers"); }
  std::optional<XWindow> chat() const { return titled("Worker conversation"); }
  std::optional<XWindow> palette() const {
    return window([](const XWindow& w) { return w.title.empty() && w.width == workers::windows::kPaletteWidth; });
  }

  std::map<std::string, std::string> desktop_env() const {
    auto env = gtk_test::session_env(product_->dir(), product_->display());
    env["DBUS_SESSION_BUS_ADDRESS"] = product_->bus_address();
    return env;
  }

  bool hide_main() {
    auto w = main_window();
    return w && gtk_test::send_close_request(product_->display(), w->id) && eventually([&] { return !viewable(main_window()); });
  }

  // Clicks the user menu's entry that starts with `text`, opening the menu first.
  bool choose_in_user_menu(const std::string& text) {
    auto& driver = product_->driver();
    if (!driver.switch_to("main")) return false;
    // A switch leaves the menu open; anything else closes it.
    if (driver.execute("return document.querySelector('.user-menu-button').getAttribute('aria-expanded')") != "true" &&
        !driver.click(".user-menu-button"))
      return false;
    driver.execute("const item = [...document.querySelectorAll('.user-menu [role^=menuitem]')]"
                   ".find((el) => el.textContent.trim().startsWith('" + text + "'));"
                   " if (item) item.dataset.story = 'choice';");
    const bool clicked = driver.click("[data-story='choice']");
    driver.execute("document.querySelector('[data-story]')?.removeAttribute('data-story')");
    return clicked;
  }
};

TEST_F(Workspace, ALinkThatStartedTheProgramWaitsThroughTheSignInThenOpensItsWorker) {
  auto& p = product({.args = {std::string("workers://worker/") + StandInServices::kGraceId}});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  // Taken from the program at once, it waits in the page while the user signs in.
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.sign-in-form')")) << p.text_of("main");
  EXPECT_EQ(p.invoke("take_pending_deep_link"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(p.wait_for("main", place_is("worker", StandInServices::kGraceId))) << p.text_of("main");
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.place h1')?.textContent === 'Grace'")) << p.text_of("main");
  p.screenshot("workspace-worker-from-start-link");

  // Back goes home, where the workspace's workers and conversations are listed.
  ASSERT_TRUE(p.driver().click("button[aria-label='Back']")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", place_is("home")));
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.place-home').innerText.includes('Launch plans')"))
      << p.text_of("main");
  p.screenshot("workspace-home");
}

TEST_F(Workspace, ThePalettesChoiceAndTheDocksOpenInTavixTakeWindowMainToThatConversation) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(hide_main());

  // The palette, called by its shortcut: the channel chosen by name.
  xdotool("mousemove 5 5");
  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return viewable(palette()); }));
  ASSERT_TRUE(p.wait_for("palette", "document.activeElement?.classList.contains('palette-field')")) << p.text_of("palette");
  xdotool("type --delay 50 launch");
  ASSERT_TRUE(p.wait_for("palette", "[...document.querySelectorAll('.palette-option')].map((o) => o.textContent).join() === 'Launch plans'"))
      << p.text_of("palette");
  xdotool("key Return");
  ASSERT_TRUE(eventually([&] { return viewable(main_window()); })) << "window main did not come forward";
  ASSERT_TRUE(eventually([&] { return !viewable(palette()); }));
  ASSERT_TRUE(p.wait_for("main", place_is("conversation", StandInServices::kLaunchPlansId))) << p.text_of("main");
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.place h1')?.textContent === 'Launch plans'"));
  p.screenshot("workspace-conversation-from-palette");

  // The dock, switched on from the user menu: a pin's conversation, then "Open conversation
  // in Tavix" takes window main to that worker's conversation.
  ASSERT_TRUE(choose_in_user_menu("Show floating workers")) << p.driver().error();
  ASSERT_TRUE(eventually([&] { return viewable(dock()); })) << "the switch did not show the dock";
  ASSERT_TRUE(hide_main());
  ASSERT_TRUE(p.wait_for("floating", "document.querySelectorAll('.dock-pin').length === 2")) << p.text_of("floating");
  ASSERT_TRUE(p.driver().switch_to("floating"));
  ASSERT_TRUE(p.driver().click(".dock-pin[title='Lovelace']")) << p.driver().error();
  ASSERT_TRUE(eventually([&] { return viewable(chat()); }));
  ASSERT_TRUE(p.wait_for("floating-chat", "document.querySelector('.dock-open-main')"));
  ASSERT_TRUE(p.driver().click(".dock-open-main")) << p.driver().error();
  ASSERT_TRUE(eventually([&] { return viewable(main_window()); })) << "window main did not come forward";
  ASSERT_TRUE(p.wait_for("main", place_is("worker", StandInServices::kLovelaceId))) << p.text_of("main");
  EXPECT_TRUE(p.wait_for("main", std::string("!!document.querySelector('.place-conversation')")));
  p.screenshot("workspace-conversation-from-dock");
}

TEST_F(Workspace, ALinkNamingAnotherWorkspaceSwitchesToItAndOpensItsHome) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(p.wait_for("main", std::string("document.querySelector('.workspace-picker').value === '") +
                                     StandInServices::kWorkspaceId + "'"));
  ASSERT_TRUE(p.driver().click(".places button:last-child")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", place_is("drive")));

  // Opened elsewhere on the computer: the desktop runs the program, which hands the link over.
  const std::string link = std::string("workers://place/home?org=") + StandInServices::kSecondWorkspaceId;
  gtk_test::Child second({PROGRAM_PATH, link}, desktop_env());
  EXPECT_EQ(second.wait_exit(30s), 0);
  ASSERT_TRUE(p.wait_for("main", std::string("document.querySelector('.workspace-picker').value === '") +
                                     StandInServices::kSecondWorkspaceId + "'"))
      << p.text_of("main");
  EXPECT_TRUE(p.wait_for("main", place_is("home")));
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('button[aria-label=Back]').disabled"));
  EXPECT_EQ(p.driver().execute("return localStorage.getItem('workers-desktop-last-org')"), StandInServices::kSecondWorkspaceId);
  p.screenshot("workspace-switched-by-link");
}

TEST_F(Workspace, TheUserMenuTurnsTheDockOnOpensItsSettingsAndChecksForUpdates) {
  gtk_test::TempDir feed_dir;
  TlsServer feed(feed_dir.path());
  if (!feed.ok()) GTEST_SKIP() << "no TLS server on loopback (openssl missing?)";
  const Json current = {{"version", "5.9.156"}};
  feed.answer("/feed.json", TlsAnswer{200, {{"Content-Type", "application/json"}}, current.dump()});
  // With the backend, so that the assistant's place shows the assistant itself.
  auto& p = product({.backend = true,
                     .env = {{"WORKERS_TEST_UPDATER", Json{{"endpoints", {feed.url("/feed.json")}},
                                                           {"pubkey", "c3RhbmQtaW4ga2V5"},
                                                           {"ca_file", feed.ca_file().string()}}
                                                         .dump()}}});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  auto& driver = p.driver();

  // The menu, with the version the program answers.
  ASSERT_TRUE(driver.click(".user-menu-button")) << driver.error();
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.user-menu-version')?.textContent === 'v5.9.156'")) << p.text_of("main");
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.user-menu [role=menuitemcheckbox]').getAttribute('aria-checked') === 'false'"));
  p.screenshot("workspace-user-menu");
  ASSERT_TRUE(driver.click(".user-menu [role=menuitemcheckbox]")) << driver.error();
  ASSERT_TRUE(eventually([&] { return viewable(dock()); })) << "the switch did not show the dock";
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.user-menu [role=menuitemcheckbox]').getAttribute('aria-checked') === 'true'"));
  EXPECT_EQ(p.invoke("get_floating_state")["ok"]["enabled"], true);
  p.screenshot("workspace-dock-on");

  ASSERT_TRUE(choose_in_user_menu("Floating workers settings")) << driver.error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('dialog.floating-settings[open]')")) << p.text_of("main");
  p.screenshot("workspace-dock-settings");
  driver.execute("document.querySelector('dialog.floating-settings').close()");

  // Up to date, then an update found by the next check.
  ASSERT_TRUE(choose_in_user_menu("Check for updates")) << driver.error();
  EXPECT_TRUE(p.wait_for("main", "document.body.innerText.includes('Tavix is up to date')")) << p.text_of("main");
  EXPECT_TRUE(p.wait_for("main", "document.body.innerText.includes('Version 5.9.156')"));
  p.screenshot("workspace-up-to-date");
  const Json newer = {{"version", "5.10.0"},
                      {"notes", "Fixes"},
                      {"url", feed.url("/update.tar.gz")},
                      {"signature", "c3RhbmQtaW4gc2lnbmF0dXJl"}};
  feed.answer("/feed.json", TlsAnswer{200, {{"Content-Type", "application/json"}}, newer.dump()});
  ASSERT_TRUE(choose_in_user_menu("Check for updates")) << driver.error();
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('#update-banner')?.innerText.includes('Update available')"))
      << p.text_of("main");
  p.screenshot("workspace-update-found");

  // The banner and the workspace share the window's height, at its normal and smallest size,
  // in both schemes: a worker's place, which fits the window without the banner, and the
  // assistant, which fills the window's height below the bars.
  ASSERT_TRUE(click_text(".place-button", "Assistant")) << driver.error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.assistant-ready')")) << p.text_of("main");
  driver.execute("[...document.querySelectorAll('.place-button')].find((e) => e.textContent.includes('Home')).click()");
  driver.execute("[...document.querySelectorAll('.place-link')].find((e) => e.textContent.includes('Grace')).click()");
  ASSERT_TRUE(p.wait_for("main", place_is("worker", StandInServices::kGraceId))) << p.text_of("main");
  ASSERT_TRUE(p.wait_for("main", "!document.querySelector('.toast')"));
  const auto window = main_window();
  ASSERT_TRUE(window);
  for (const auto& [width, height, size] : {std::tuple{1280, 860, ""}, std::tuple{920, 600, "-small"}}) {
    xdotool("windowsize " + std::to_string(window->id) + " " + std::to_string(width) + " " + std::to_string(height));
    ASSERT_TRUE(eventually([&] { return driver.execute("return innerHeight") == height; }));
    for (const std::string scheme : {"light", "dark"}) {
      driver.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", {scheme});
      std::this_thread::sleep_for(500ms);  // let the change draw before the picture
      p.screenshot("workspace-update-banner" + std::string(size) + (scheme == "dark" ? "-dark" : ""));
      const Json fits = driver.execute(kFits);
      EXPECT_EQ(fits["fits"], true) << scheme << " " << fits;
    }
    driver.execute("document.documentElement.classList.remove('dark')");
    ASSERT_TRUE(click_text(".place-button", "Assistant")) << driver.error();
    ASSERT_TRUE(p.wait_for("main", place_is("assistant")));
    std::this_thread::sleep_for(300ms);
    p.screenshot("workspace-update-banner-assistant" + std::string(size));
    const Json fits = driver.execute(kFits);
    EXPECT_EQ(fits["fits"], true) << "the assistant " << fits;
    ASSERT_TRUE(click_text(".place-button", "Home")) << driver.error();
    ASSERT_TRUE(click_text(".place-link", "Grace")) << driver.error();
    ASSERT_TRUE(p.wait_for("main", place_is("worker", StandInServices::kGraceId)));
  }
  xdotool("windowsize " + std::to_string(window->id) + " 1280 860");

  // This copy was not laid out by `make install`: the updater refuses to replace it, for good.
  feed.answer("/update.tar.gz", TlsAnswer{200, {{"Content-Type", "application/gzip"}}, "stand-in archive"});
  ASSERT_TRUE(driver.click("#update-banner .update-banner-actions button:not(.secondary)")) << driver.error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('#update-banner')?.innerText.includes('Update failed')"))
      << p.text_of("main");
  const Json refused = driver.execute(kBanner);
  EXPECT_EQ(refused["text"], "This copy of Tavix can’t update itself. Download the installer to get the new version.");
  EXPECT_NE(refused["detail"].get<std::string>().find("so it cannot update itself"), std::string::npos) << refused;
  EXPECT_EQ(refused["buttons"], Json::array({"Download the installer", "Later"}));
  p.screenshot("workspace-update-refused");
}

}  // namespace
}  // namespace e2e
