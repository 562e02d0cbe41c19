// The web app as window main meets it, standing in for the server the page does not have: a
// message is sent as a server action (and an action the web app lacks is said plainly), the
// drive is read through the page's own "/api/…" (and read again when opened after the web app
// failed a read); and links to the web app's own pages, clicked
// in the interface, open in the system browser (or, for the places the workspace shows
// itself, in the app). Beside the workspace's lists, "This computer" shows its switches as
// the tray shows keep-awake while the local agent does not run.
#include <algorithm>
#include <thread>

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
  void write(const std::string& text) {
    run("const field = document.querySelector('.conversation-composer textarea'); field.value = " + Json(text).dump() +
        "; field.form.requestSubmit();");
  }
  std::vector<workers::testing::RecordedRequest> web_app_requests(const std::string& method, const std::string& prefix) {
    std::vector<workers::testing::RecordedRequest> found;
    for (const auto& request : product_->services().web_app().requests())
      if (request.method == method && request.target.rfind(prefix, 0) == 0) found.push_back(request);
    return found;
  }
  // A link as the interface would draw one, clicked as the user does.
  bool click_link(const std::string& href) {
    run("document.getElementById('story-link')?.remove(); const a = document.createElement('a');"
        "a.id = 'story-link'; a.textContent = 'the link'; a.href = " + Json(href).dump() + ";"
        "a.style.cssText = 'position:fixed;left:40px;top:40px;z-index:2147483647;padding:8px;background:#fff';"
        "document.body.append(a);");
    return product_->driver().click("#story-link");
  }
  std::vector<std::string> drive_names() {
    Json names = run("return [...document.querySelectorAll('.place .place-link-name')].map((n) => n.textContent)");
    return names.is_array() ? names.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
};

TEST_F(WebAppStory, AMessageGoesAsAServerActionAMissingActionIsSaidAndTheDriveIsReadThroughTheWebApp) {
  const std::string org = StandInServices::kWorkspaceId;
  const std::string channel = StandInServices::kLaunchPlansId;
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  const std::string token = "Bearer " + p.services().last_issued().access_token;

  // A message written in a conversation is an action of the web app, with the session.
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('button.place-link')")) << p.text_of("main");
  ASSERT_TRUE(click_text(".place button", "Launch plans")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.conversation-composer textarea')")) << p.text_of("main");
  write("Tuesday it is");
  ASSERT_TRUE(p.wait_for("main", "[...document.querySelectorAll('.message:not(.pending) .message-text')]"
                                 ".some((m) => m.textContent === 'Tuesday it is')"))
      << p.text_of("main");
  EXPECT_EQ(p.services().content(org)["messages"][channel].back()["text"], "Tuesday it is");
  auto actions = web_app_requests("POST", "/api/desktop/action");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].header("authorization"), token);
  EXPECT_EQ(Json::parse(actions[0].body),
            (Json{{"module", "conversations"},
                  {"name", "sendMessage"},
                  {"args", {{{"orgId", org}, {"conversationId", channel}, {"text", "Tuesday it is"}}}}}));
  EXPECT_FALSE(api_asked("POST", "/messages")) << "the message went past the web app";
  // The stored message's time came back tagged as a date and is shown.
  EXPECT_EQ(run("const m = [...document.querySelectorAll('.message:not(.pending)')].at(-1);"
                "return !!m.querySelector('time[datetime]') && m.querySelector('time').textContent.length > 0"),
            true);

  // A web app that lacks the action: the message stays, with the sentence that says so.
  p.services().withhold_action("sendMessage");
  write("And Wednesday?");
  const std::string sentence = "This isn\u2019t available in the desktop app yet (sendMessage) \u2014 use the web app.";
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.message.pending .message-problem')?.textContent === '" +
                                     sentence + "'"))
      << p.text_of("main");
  EXPECT_EQ(run("return document.querySelector('.message.pending .message-text').textContent"), "And Wednesday?");
  p.screenshot("web-app-action-missing");

  // The drive is read through the page's own "/api/…", which the web app answers.
  ASSERT_TRUE(click_text(".places button", "Drive")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", "[...document.querySelectorAll('.place .place-link')].some((b) => b.textContent.includes('Launch plan'))"))
      << p.text_of("main");
  auto reads = web_app_requests("GET", "/api/desktop/read/organisations/" + org + "/drive");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].header("authorization"), token);
  EXPECT_FALSE(api_asked("GET", "/drive")) << "the drive was read past the web app";
  ASSERT_TRUE(click_text(".place button", "Launch plan")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.drive-file')?.textContent.includes(" +
                                     Json(StandInServices::kBriefName).dump() + ")"))
      << p.text_of("main");
  p.screenshot("web-app-drive");
}

TEST_F(WebAppStory, ADriveTheWebAppFailedToReadIsReadAgainWhenOpenedAgainWithWhatWasAddedMeanwhile) {
  const std::string org = StandInServices::kWorkspaceId;
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('button.place-link')")) << p.text_of("main");
  const std::string drive = "/api/desktop/read/organisations/" + org + "/drive";

  // The web app is down for the first read.
  p.services().fail_next_read(503);
  ASSERT_TRUE(pointer_click_in_main(".places button", "Drive"));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.place [role=alert]')?.textContent.includes('open it again')"))
      << p.text_of("main");
  EXPECT_EQ(web_app_requests("GET", drive).size(), 1u);
  p.screenshot("web-app-drive-failed");

  // It is back, with an item added on the web meanwhile: opening Drive again, as the failure
  // says, reads it again.
  p.services().add_drive_item(org, {{"kind", "sheet"}, {"name", "Budget sheet"}});
  ASSERT_TRUE(pointer_click_in_main(".places button", "Drive"));
  ASSERT_TRUE(eventually([&] { return drive_names() == std::vector<std::string>{"Launch plan", "Budget sheet"}; }, 10s))
      << p.text_of("main");
  auto reads = web_app_requests("GET", drive);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].header("authorization"), "Bearer " + p.services().last_issued().access_token);
  EXPECT_FALSE(run("return !!document.querySelector('.place [role=alert]')").get<bool>());
  p.screenshot("web-app-drive-recovered");

  // A read of the page's own "/api/…" that would climb out of the web app's read route is not
  // sent with the session: it fails in the page and the web app hears nothing of it.
  Json refused = p.driver().execute_async(
      "const done = arguments[arguments.length - 1];"
      "fetch('/api/a\\\\..\\\\..\\\\..\\\\x').then(() => done('sent'), (e) => done(String(e.message)));");
  EXPECT_NE(refused.is_string() ? refused.get<std::string>().find("/api/desktop/read/") : std::string::npos, std::string::npos)
      << refused;
  std::this_thread::sleep_for(500ms);
  for (const auto& request : p.services().web_app().requests()) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    EXPECT_TRUE(path != "/api/x" && path != "/api/desktop/x") << "the web app was sent " << request.target;
  }
}

TEST_F(WebAppStory, WithoutItsAgentThisComputersSwitchesAreOffAndDisabledAsTheTraysKeepAwake) {
  auto& p = product();  // no local agent installed: it never runs
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(tray().wait_item()) << "no tray item registered";
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.status-line')?.textContent === 'Tavix is not running on this computer.'"))
      << p.text_of("main");
  const std::string switches = "return [...document.querySelectorAll('.switch input')].map((s) => [s.checked, s.disabled])";
  EXPECT_EQ(run(switches), Json::parse("[[false, true], [false, true]]"));
  // A click on the switch reaches nothing.
  ASSERT_TRUE(pointer_click_in_main(".switch", "awake"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(run(switches), Json::parse("[[false, true], [false, true]]"));
  EXPECT_EQ(run("return document.querySelectorAll('[role=alert]').length"), 0);
  Json keep_awake = menu_entry(tray().menu_layout(), "Keep this computer awake")["props"];
  EXPECT_EQ(keep_awake.value("enabled", true), false);
  EXPECT_EQ(keep_awake.value("toggle-state", -1), 0);
  run("document.querySelector('.panel[aria-labelledby=computer-title]').scrollIntoView()");
  p.screenshot("web-app-this-computer-agent-not-running");
}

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
