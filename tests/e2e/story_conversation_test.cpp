// A hosted conversation as a signed-in user meets it in window main: its messages, the card of
// a link in one of them, its stored file saved to Downloads, a message sent from its box; and
// around it the tray's unread count and the desktop notice of a new in-app notification,
// both following what the hosted API says.
#include <algorithm>

#include "notification_server.h"
#include "story.h"

namespace e2e {
namespace {

using workers::testing::StandInServices;

class ConversationStory : public Story {
 protected:
  Json run(const std::string& script) { return product_->driver().execute(script); }
  std::string tray_title() {
    Json title = tray().item_property("Title");
    return title.is_string() ? title.get<std::string>() : title.dump();
  }
};

// Marks the button of `scope` whose text is `label` so the driver can click it.
std::string mark_button(const std::string& scope, const std::string& label, const std::string& mark) {
  return "const b = [...document.querySelectorAll(" + Json(scope + " button").dump() +
         ")].find((b) => b.textContent.trim() === " + Json(label).dump() + "); if (b) b.dataset.story = " +
         Json(mark).dump() + "; return !!b;";
}

TEST_F(ConversationStory, AConversationShowsALinksCardSavesItsFileAndTheBadgeAndNoticesFollowTheWorkspace) {
  const std::string org = StandInServices::kWorkspaceId;
  const std::string channel = StandInServices::kLaunchPlansId;
  gtk_test::HttpServer pages;
  pages.add("/plan", R"(<html><head><title>Plan</title><meta property="og:title" content="Quarterly plan">
                        <meta property="og:description" content="What we ship next"></head></html>)");
  const std::string link = "http://docs.example.test:" + std::to_string(pages.port()) + "/plan";

  auto& p = product({.env = {{"WORKERS_TEST_PREVIEW_HOSTS", "docs.example.test"}}});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  NotificationServer notices(p.bus_address(), /*body_markup=*/false);
  p.services().add_message(org, channel,
                           {{"author", {{"name", "Charles"}, {"kind", "user"}}}, {"text", "The plan is at " + link + "."}});
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();

  // The tray counts the unread messages of the conversations that are not muted: 2 + 1.
  ASSERT_TRUE(tray().wait_item());
  EXPECT_TRUE(eventually([&] { return tray_title() == "Tavix \u2014 3 unread"; })) << tray_title();

  // The channel, chosen on the workspace's home: its messages, the link's card and the file.
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('button.place-link')")) << p.text_of("main");
  ASSERT_EQ(run("const b = [...document.querySelectorAll('button.place-link')]"
                ".find((b) => b.textContent.includes('Launch plans')); if (b) b.dataset.story = 'channel'; return !!b;"),
            true);
  ASSERT_TRUE(p.driver().click("[data-story='channel']")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.conversation .link-preview')")) << p.text_of("main");
  EXPECT_EQ(run("return document.querySelector('.conversation h2').textContent"), "Launch plans");
  EXPECT_EQ(run("return [...document.querySelectorAll('.conversation .message-author')].map((a) => a.textContent)"),
            Json::array({"Charles", "Lovelace", "Charles"}));
  EXPECT_EQ(run("return document.querySelector('.link-preview strong').textContent"), "Quarterly plan");
  EXPECT_EQ(run("return document.querySelector('.message-file-name').textContent"), StandInServices::kBriefName);
  p.screenshot("conversation");

  // "Download" saves the stored file under its name and says so.
  ASSERT_EQ(run(mark_button(".message-file", "Download", "download")), true);
  ASSERT_TRUE(p.driver().click("[data-story='download']")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", "[...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Saved to Downloads'))"))
      << p.text_of("main");
  EXPECT_EQ(read_text(p.dir() / "home" / "Downloads" / StandInServices::kBriefName), StandInServices::kBriefText);
  EXPECT_EQ(run(mark_button(".toast", "Show in Files", "reveal")), true);
  p.screenshot("conversation-download");

  // The link in the message opens in the browser.
  ASSERT_TRUE(p.driver().click(".message-text a")) << p.driver().error();
  EXPECT_TRUE(eventually([&] {
    auto urls = p.opened_urls();
    return std::find(urls.begin(), urls.end(), link) != urls.end();
  }));

  // A message written in the box reaches the channel and stays in the list.
  ASSERT_TRUE(p.driver().switch_to("main"));
  run("const field = document.querySelector('.conversation-composer textarea'); field.value = 'Tuesday it is';"
      "field.form.requestSubmit();");
  ASSERT_TRUE(p.wait_for("main", "[...document.querySelectorAll('.message:not(.pending) .message-text')]"
                                 ".some((m) => m.textContent === 'Tuesday it is')"))
      << p.text_of("main");
  EXPECT_EQ(p.services().content(org)["messages"][channel].back()["text"], "Tuesday it is");

  // Grace answers elsewhere: the desktop shows the notice and the tray's count follows.
  ASSERT_TRUE(eventually([&] { return api_asked("GET", "/notifications"); })) << "the workspace's notices are not read";
  p.services().set_unread(org, StandInServices::kGraceConversationId, 4);
  p.services().add_notification(org, {{"conversationId", StandInServices::kGraceConversationId},
                                      {"text", "The summary is ready"}});
  auto shown = notices.wait(1, 40s);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Grace");
  EXPECT_EQ(shown[0].body, "The summary is ready");
  EXPECT_TRUE(eventually([&] { return tray_title() == "Tavix \u2014 7 unread"; }, 20s)) << tray_title();
  p.screenshot("conversation-notice");
}

}  // namespace
}  // namespace e2e
