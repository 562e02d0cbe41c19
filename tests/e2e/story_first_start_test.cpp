// A user's first start: a fresh home, the product mark's launch screen over window main while
// the web app is slow to hand out its key, then the sign-in page, with the program's links
// registered with the desktop and its tray icon up.
#include "story.h"

namespace e2e {
namespace {

class FirstStart : public Story {};

constexpr const char* kLaunchScreenShown = "return !!document.querySelector('.launch-screen')";

TEST_F(FirstStart, TheLaunchScreenCoversASlowStartAndGivesWayToTheSignInPage) {
  // The web app keeps the page waiting for the current publishable key, which the interface
  // waits for 3 seconds at most.
  auto& p = product();
  auto& web_app = p.services().web_app();
  web_app.handle("/api/addin-config", [](const auto&) { return workers::testing::ScriptedAnswer{.hold = true}; });
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(web_app.wait_for_requests(1)) << "the page did not ask the web app for its key";
  auto& driver = p.driver();

  // The overlay is up from the page's first paint; the picture is taken once the mark's
  // drawing (2.1 s) is complete.
  ASSERT_TRUE(driver.execute(kLaunchScreenShown).get<bool>()) << "no launch screen over window main";
  ASSERT_TRUE(eventually([&] { return viewable(main_window()); }));
  ASSERT_TRUE(eventually([&] { return driver.execute("return performance.now()").get<double>() > 2300; }));
  ASSERT_TRUE(driver.execute(kLaunchScreenShown).get<bool>()) << "the launch screen left while the key was due";
  p.screenshot("first-start-launch-screen");
  EXPECT_EQ(driver.execute(R"JS(
    const overlay = document.querySelector('.launch-screen');
    return overlay && [getComputedStyle(overlay).position, getComputedStyle(overlay).zIndex,
                       overlay.getAttribute('aria-hidden'), !!overlay.querySelector('svg')];
  )JS"),
            Json::array({"fixed", "2147483647", "true", true}));

  // The web app never answers: after the limit the page goes on with the key it has, the
  // overlay removes itself, and the sign-in page of a fresh home is left.
  ASSERT_TRUE(eventually([&] { return !driver.execute(kLaunchScreenShown).get<bool>(); }, 15s))
      << "the launch screen stayed";
  ASSERT_TRUE(eventually([&] {
    return driver.execute("return document.querySelector('.sign-in-wall h1')?.textContent") == "Sign in to Tavix";
  }));
  EXPECT_EQ(driver.execute("return [...document.querySelectorAll('.sign-in-wall button')].map(b => b.textContent)"),
            Json::array({"Sign in with your browser"}));
  p.screenshot("first-start-sign-in");
  web_app.release();

  // Set-up made the program the desktop's handler of its links, and the tray icon is up.
  auto handler = p.dir() / "data" / "applications" / (std::string(Product::kIdentifier) + "-workers.desktop");
  EXPECT_NE(read_text(handler).find("MimeType=x-scheme-handler/workers;"), std::string::npos) << handler;
  EXPECT_NE(read_text(p.dir() / "config" / "mimeapps.list").find("x-scheme-handler/workers=" + handler.filename().string()),
            std::string::npos);
  ASSERT_TRUE(tray().wait_item());
  EXPECT_EQ(tray().item_property("Id"), "workers-main");
}

}  // namespace
}  // namespace e2e
