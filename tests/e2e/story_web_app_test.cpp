// The web app as window main meets it: links to the web app's own pages, clicked in the
// interface, open in the system browser (or, for the places the workspace shows itself, in
// the app).
#include <algorithm>

#include "story.h"

namespace e2e {
namespace {

using workers::testing::StandInServices;

class WebAppStory : public Story {
 protected:
  Json run(const std::string& script) { return product_->driver().execute(script); }
  bool opened(const std::string& url) const {
    auto urls = product_->opened_urls();
    return std::find(urls.begin(), urls.end(), url) != urls.end();
  }
  // A link as the interface would draw one, clicked as the user does.
  bool click_link(const std::string& href) {
    run("document.getElementById('story-link')?.remove(); const a = document.createElement('a');"
        "a.id = 'story-link'; a.textContent = 'the link'; a.href = " + Json(href).dump() + ";"
        "a.style.cssText = 'position:fixed;left:40px;top:40px;z-index:2147483647;padding:8px;background:#fff';"
        "document.body.append(a);");
    return product_->driver().click("#story-link");
  }
};

TEST_F(WebAppStory, LinksToTheWebAppsPagesOpenInTheBrowserAndItsPlacesInTheApp) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('button.place-link')")) << p.text_of("main");
  const std::string web_app = p.services().web_app().origin();

  // The web app's server pages, a settings page (the desktop shows none of its own) and any
  // other page of the web app: each reaches the browser once, at the web app's address.
  for (const std::string path : {"/auth/v1/authorize?client=desktop", "/api/export/report.csv", "/oauth/consent",
                                 "/home/engines/settings/org/billing", "/home/engines/drive"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(click_link(path)) << p.driver().error();
    EXPECT_TRUE(eventually([&] { return opened(web_app + path); }, 10s)) << testing::PrintToString(p.opened_urls());
    EXPECT_EQ(run("return location.pathname"), "/index.html");
  }

  // A worker's page of the web app is a place the workspace shows itself.
  const std::size_t opened_before = p.opened_urls().size();
  ASSERT_TRUE(click_link(std::string("/home/engines/overview/worker/") + StandInServices::kGraceId));
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.place-header h1')?.textContent === 'Grace'")) << p.text_of("main");
  EXPECT_EQ(p.opened_urls().size(), opened_before);
}

}  // namespace
}  // namespace e2e
