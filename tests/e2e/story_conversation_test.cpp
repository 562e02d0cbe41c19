// A hosted conversation as a signed-in user meets it in window main: its messages, the card of
// a link in one of them, its stored file saved to Downloads (and why it cannot be shown in a
// desktop whose file manager fails to start), a message sent from its box; and around it the
// tray's unread count and the desktop notice of a new in-app notification, both following
// what the hosted API says. A long conversation opens at its newest message
// with the box to write in on screen, in window main and in the dock's conversation window;
// a message the web app does not take stays written, with what happened, until it is sent, and
// with the draft beside it stays with its conversation while the user goes elsewhere; a long
// draft pasted in main reaches the dock's conversation window when the user turns to it, and
// one the storage has no room for is said above its box until it fits. What was typed just
// before Quit is there after the next start. A message or an answer of megabytes does not
// stall window main.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "notification_server.h"
#include "story.h"

namespace e2e {
namespace {

using workers::testing::StandInServices;

// Where the open conversation stands in its window: the box to write in, the newest message,
// and how far its list is scrolled (the page itself never scrolls).
constexpr const char* kConversationView = R"JS(
  const body = document.querySelector('.conversation-body');
  const field = document.querySelector('.conversation-composer textarea');
  const items = document.querySelectorAll('.conversation-messages > .message');
  if (!body || !field || items.length === 0) return null;
  const list = body.getBoundingClientRect();
  const box = field.getBoundingClientRect();
  const last = items[items.length - 1].getBoundingClientRect();
  return {
    messages: items.length,
    boxOnScreen: box.top >= 0 && box.bottom <= innerHeight,
    newestShown: last.top >= list.top && last.bottom <= list.bottom + 1,
    atEnd: body.scrollHeight - body.scrollTop - body.clientHeight <= 1,
    scrolls: body.scrollHeight > body.clientHeight,
    scrollTop: Math.round(body.scrollTop),
    pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
    listCentre: [Math.round(list.left + list.width / 2), Math.round(list.top + list.height / 2)],
    fieldCentre: [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)],
  };
)JS";

// The conversation window's card against its window: the same size, so no frame shows.
constexpr const char* kPanelFills = R"JS(
  const r = document.querySelector('.dock-panel')?.getBoundingClientRect();
  return !!r && r.top === 0 && r.left === 0 && Math.round(r.height) === innerHeight && Math.round(r.width) === innerWidth;
)JS";

constexpr const char* kUnconfirmed = "The web app didn\u2019t confirm this message. If it isn\u2019t in the conversation above, try again.";
constexpr const char* kRedirectedElsewhere =
    "The web app wants this finished on one of its pages, which the desktop app doesn\u2019t open. "
    "Send it from the web app, or try again.";

class ConversationStory : public Story {
 protected:
  Json run(const std::string& script) { return product_->driver().execute(script); }
  std::string tray_title() {
    Json title = tray().item_property("Title");
    return title.is_string() ? title.get<std::string>() : title.dump();
  }
  Json view() { return run(kConversationView); }
  // The channel "Launch plans", chosen on the workspace's home of window main.
  void open_launch_plans() {
    ASSERT_TRUE(product_->wait_for("main", "document.querySelector('button.place-link')")) << product_->text_of("main");
    ASSERT_TRUE(click_text("button.place-link", "Launch plans")) << product_->driver().error();
    ASSERT_TRUE(product_->wait_for("main", "document.querySelector('.conversation-composer textarea')"))
        << product_->text_of("main");
  }
  // A point of window main's page on the screen.
  std::string on_screen(const Json& point) const {
    auto w = main_window();
    if (!w) return "0 0";
    return std::to_string(w->x + point[0].get<int>()) + " " + std::to_string(w->y + point[1].get<int>());
  }
  // The user clicks into the box, writes `text` and presses Enter.
  void write(const std::string& text) {
    xdotool("mousemove " + on_screen(view()["fieldCentre"]) + " click 1");
    ASSERT_TRUE(product_->wait_for("main", "document.activeElement?.matches('.conversation-composer textarea')"));
    xdotool("type --delay 20 " + Json(text).dump());
    xdotool("key Return");
  }
  // A message from Charles reaches the channel; the notice of it makes the workspace's lists,
  // and with them the open conversation, read again.
  void message_arrives(const std::string& text, int unread) {
    const std::string org = StandInServices::kWorkspaceId;
    const std::string channel = StandInServices::kLaunchPlansId;
    product_->services().add_message(org, channel, {{"author", {{"name", "Charles"}, {"kind", "user"}}}, {"text", text}});
    product_->services().set_unread(org, channel, unread);
    product_->services().add_notification(org, {{"conversationId", channel}, {"text", text}});
  }
  bool shows_message(const std::string& text) {
    return product_->wait_for("main",
                              "[...document.querySelectorAll('.message:not(.pending) .message-text')]"
                              ".some((m) => m.textContent === " + Json(text).dump() + ")",
                              45s);
  }
  std::optional<XWindow> chat() const {
    return window([](const XWindow& w) { return w.title == "Worker conversation"; });
  }
  // The dock switched on, with conversation `channel` of the workspace open in its conversation
  // window, on screen.
  void open_in_dock(const std::string& channel) {
    ASSERT_EQ(product_->invoke("set_floating_enabled", {{"enabled", true}}), Json({{"ok", nullptr}}));
    const Json panel = {{"userId", product_->services().user().id}, {"orgId", StandInServices::kWorkspaceId},
                        {"workerId", nullptr}, {"channelId", channel}};
    ASSERT_EQ(product_->invoke("set_floating_panel", {{"panel", panel}, {"toggle", false}, {"expectedRevision", nullptr}}),
              Json({{"ok", nullptr}}));
    ASSERT_TRUE(eventually([&] { return viewable(chat()); }));
  }
  std::optional<XWindow> dock() const {
    return window([](const XWindow& w) { return w.title == "Floating workers"; });
  }
  // The user clicks the first element of window `label` matching `selector` whose text holds
  // `text`, with the pointer, where it is on the screen.
  bool point_and_click(const std::string& label, const std::string& selector, const std::string& text = "") {
    if (!product_->driver().switch_to(label)) return false;
    const Json at = product_->driver().execute(
        "const e = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));"
        " if (!e) return null; e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
        {selector, text});
    const auto w = label == "main" ? main_window() : label == "floating" ? dock() : chat();
    if (!at.is_array() || !w) return false;
    xdotool("mousemove " + std::to_string(w->x + at[0].get<int>()) + " " + std::to_string(w->y + at[1].get<int>()) + " click 1");
    return true;
  }
  // A text of `size` characters, such as the user copies elsewhere to paste into a box.
  static std::string pasted_text(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "The launch moves to Tuesday; the brief follows. ";
    text.resize(size);
    return text;
  }
  // What the box of window `label` holds, by its length.
  Json box_length(const std::string& label) {
    product_->driver().switch_to(label);
    return run("return document.querySelector('.conversation-composer textarea').value.length");
  }
  // What window `label` shows of the open conversation's unsent messages, and its box.
  Json unsent(const std::string& label) {
    product_->driver().switch_to(label);
    return run("return {unsent: [...document.querySelectorAll('.message.pending')].map((m) =>"
               " [m.querySelector('.message-text').textContent, m.querySelector('.message-meta .muted').textContent]),"
               " draft: document.querySelector('.conversation-composer textarea')?.value}");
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

  // The desktop's file manager is installed but exits as it starts, and nothing opens folders.
  auto& p = product({.env = {{"WORKERS_TEST_PREVIEW_HOSTS", "docs.example.test"}},
                     .bus_services = {{"org.freedesktop.FileManager1", "/bin/false"}}});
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

  // "Show in Files" finds no file manager that starts and no folder that opens: it says so.
  ASSERT_TRUE(p.driver().click("[data-story='reveal']")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.toast-error strong')?.textContent === "
                                 "'Couldn\u2019t show the file in Files'"))
      << p.text_of("main");
  const Json detail = run("return document.querySelector('.toast-error .failure-detail code')?.textContent");
  EXPECT_NE(detail.dump().find("FileManager1"), std::string::npos) << detail;
  ASSERT_TRUE(p.driver().click(".toast-error .failure-detail summary")) << p.driver().error();
  p.screenshot("conversation-not-shown");
  ASSERT_TRUE(p.driver().click(".toast-error .toast-close")) << p.driver().error();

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

TEST_F(ConversationStory, ALongConversationOpensAtItsNewestMessageAndFollowsOnlyAReaderAtTheBottom) {
  const std::string org = StandInServices::kWorkspaceId;
  const std::string channel = StandInServices::kLaunchPlansId;
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  NotificationServer notices(p.bus_address(), /*body_markup=*/false);
  for (int i = 1; i <= 15; ++i) {
    p.services().add_message(org, channel, {{"author", {{"name", i % 2 ? "Charles" : "Lovelace"}, {"kind", "user"}}},
                                            {"text", "Point " + std::to_string(i) + " of the plan,\nwith a second line."}});
  }
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(p.driver().switch_to("main"));
  EXPECT_EQ(run("return [innerWidth, innerHeight]"), Json::array({1280, 860}));
  open_launch_plans();

  // Opened at its newest message, the box to write in on screen; the list scrolls, the page not.
  ASSERT_TRUE(eventually([&] { return view().value("messages", 0) == 17; })) << view();
  ASSERT_TRUE(eventually([&] { return view()["atEnd"] == true; })) << view();
  Json at = view();
  EXPECT_EQ(at["scrolls"], true) << at;
  EXPECT_EQ(at["boxOnScreen"], true) << at;
  EXPECT_EQ(at["newestShown"], true) << at;
  EXPECT_EQ(at["pageScrolls"], false) << at;
  p.screenshot("conversation-long");

  // A new message while the reader is at the bottom: the view comes down to it.
  message_arrives("Tuesday still works.", 2);
  ASSERT_TRUE(shows_message("Tuesday still works.")) << p.text_of("main");
  EXPECT_TRUE(eventually([&] { return view()["atEnd"] == true && view()["newestShown"] == true; })) << view();

  // Scrolled up with the wheel to read: a new message leaves the view where it is.
  xdotool("mousemove " + on_screen(view()["listCentre"]) + " click --repeat 6 --delay 60 4");
  ASSERT_TRUE(eventually([&] { return view()["atEnd"] == false; })) << view();
  std::this_thread::sleep_for(500ms);  // the wheel's smooth scrolling settles
  const int reading = view()["scrollTop"].get<int>();
  message_arrives("And Wednesday as a spare.", 3);
  ASSERT_TRUE(shows_message("And Wednesday as a spare.")) << p.text_of("main");
  at = view();
  EXPECT_EQ(at["scrollTop"], reading) << at;
  EXPECT_EQ(at["newestShown"], false) << at;

  // The reader's own message brings the view down to it, and reaches the channel.
  write("Wednesday then");
  ASSERT_TRUE(shows_message("Wednesday then")) << p.text_of("main");
  EXPECT_TRUE(eventually([&] { return view()["atEnd"] == true && view()["newestShown"] == true; })) << view();
  EXPECT_EQ(p.services().content(org)["messages"][channel].back()["text"], "Wednesday then");

  // At the window's smallest size the box stays on screen.
  auto w = main_window();
  ASSERT_TRUE(w);
  xdotool("windowsize " + std::to_string(w->id) + " 920 600");
  ASSERT_TRUE(eventually([&] { return run("return innerHeight") == 600; }));
  EXPECT_TRUE(eventually([&] { return view()["boxOnScreen"] == true && view()["pageScrolls"] == false; })) << view();
  p.screenshot("conversation-long-small");
}

TEST_F(ConversationStory, TheDockConversationWindowsCardFillsItsWindowWithTheBoxOnScreen) {
  const std::string org = StandInServices::kWorkspaceId;
  const std::string channel = StandInServices::kLaunchPlansId;
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  for (int i = 1; i <= 15; ++i) p.services().add_message(org, channel, {{"text", "Point " + std::to_string(i)}});
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_in_dock(channel);
  ASSERT_TRUE(p.wait_for("floating-chat", "document.querySelectorAll('.conversation-messages > .message').length === 17"))
      << p.text_of("floating-chat");
  EXPECT_TRUE(eventually([&] { return p.driver().execute(kPanelFills) == true; }))
      << p.driver().execute("const r = document.querySelector('.dock-panel').getBoundingClientRect();"
                            " return [r.left, r.top, r.width, r.height, innerWidth, innerHeight]");
  EXPECT_TRUE(eventually([&] { return view()["atEnd"] == true && view()["boxOnScreen"] == true; })) << view();
  p.screenshot("conversation-dock");
}

TEST_F(ConversationStory, AMessageTheWebAppDoesNotTakeStaysWrittenWithWhatHappenedUntilItIsSent) {
  const std::string org = StandInServices::kWorkspaceId;
  const std::string channel = StandInServices::kLaunchPlansId;
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_launch_plans();
  const std::string pending = "document.querySelector('.message.pending')";
  const auto reads_of_messages = [&] {
    int count = 0;
    for (const auto& request : p.services().api().requests())
      if (request.method == "GET" && request.target.find("/conversations/" + channel + "/messages") != std::string::npos) ++count;
    return count;
  };

  // The web app answers without the stored message: the text stays, said to be unconfirmed,
  // and the list is read again in case it was stored after all.
  p.services().answer_actions_with(Json{{"result", Json::object()}});
  const int reads = reads_of_messages();
  write("Budget is final");
  ASSERT_TRUE(p.wait_for("main", pending + "?.querySelector('.message-problem')?.textContent === '" + kUnconfirmed + "'"))
      << p.text_of("main");
  EXPECT_EQ(run("return document.querySelector('.message.pending .message-text').textContent"), "Budget is final");
  EXPECT_EQ(run("return document.querySelector('.conversation-composer textarea').value"), "");
  EXPECT_TRUE(eventually([&] { return reads_of_messages() > reads; }));
  p.screenshot("conversation-unconfirmed");

  // "Try again", and the web app sends the user to a page the app does not open: nothing
  // opens, and the text says so.
  p.services().answer_actions_with(Json{{"redirect", "/home/engines/billing/upgrade"}});
  ASSERT_TRUE(click_text(".message.pending button", "Try again")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", pending + "?.querySelector('.message-problem')?.textContent === '" + kRedirectedElsewhere + "'"))
      << p.text_of("main");
  for (const auto& url : p.opened_urls()) EXPECT_EQ(url.find("billing"), std::string::npos) << url;
  p.screenshot("conversation-redirected");

  // Once the web app takes it, the message is sent as it was written.
  p.services().answer_actions_with(std::nullopt);
  ASSERT_TRUE(click_text(".message.pending button", "Try again")) << p.driver().error();
  ASSERT_TRUE(shows_message("Budget is final")) << p.text_of("main");
  EXPECT_TRUE(p.wait_for("main", "!" + pending));
  EXPECT_EQ(p.services().content(org)["messages"][channel].back()["text"], "Budget is final");
}

// What the user wrote and did not see sent stays with its conversation while they go elsewhere:
// in window main to Home and back, in the dock's conversation window to another pin and back.
// A toast that stays, there meanwhile, keeps clear of the box and its Send.
TEST_F(ConversationStory, WhatTheUserWroteStaysWithItsConversationInMainAndInTheDock) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  // Downloads cannot be a folder here: saving a file fails, and its toast stays to be read.
  gtk_test::write_file(p.dir() / "home" / "Downloads", "not a folder");
  // The web app of this story does not take messages.
  p.services().withhold_action("sendMessage");
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_launch_plans();
  const Json not_sent = Json::array({Json::array({"Budget is final", "Not sent"})});

  write("Budget is final");
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.message.pending .message-problem')")) << p.text_of("main");
  xdotool("type --delay 20 'half a thought'");
  ASSERT_TRUE(eventually([&] { return unsent("main")["draft"] == "half a thought"; })) << unsent("main");

  // Home and back, with the pointer.
  ASSERT_TRUE(point_and_click("main", ".places button", "Home"));
  ASSERT_TRUE(p.wait_for("main", "!document.querySelector('.conversation')"));
  ASSERT_TRUE(point_and_click("main", "button.place-link", "Launch plans"));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.conversation-composer textarea')")) << p.text_of("main");
  EXPECT_EQ(unsent("main"), Json({{"unsent", not_sent}, {"draft", "half a thought"}}));

  // A file that cannot be saved: its toast, with the reason under Details, stays clear of the box.
  ASSERT_TRUE(point_and_click("main", ".message-file button", "Download"));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.toast-error .failure-detail')")) << p.text_of("main");
  const std::string clear_of_box = R"JS(
    const toasts = document.getElementById('toasts').getBoundingClientRect();
    return [...document.querySelectorAll('.conversation-composer textarea, .conversation-composer button')].every((e) => {
      const r = e.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === e && (r.top >= toasts.bottom || r.bottom <= toasts.top || r.right <= toasts.left);
    }))JS";
  EXPECT_EQ(run(clear_of_box), true);
  p.screenshot("conversation-kept-toast");
  auto w = main_window();
  ASSERT_TRUE(w);
  xdotool("windowsize " + std::to_string(w->id) + " 920 600");
  ASSERT_TRUE(eventually([&] { return run("return innerHeight") == 600; }));
  EXPECT_TRUE(eventually([&] { return run(clear_of_box) == true; }));
  p.screenshot("conversation-kept-toast-small");

  // In the dock's conversation window: Grace's pin, a message that is not sent and a draft;
  // Lovelace's pin, then Grace's again.
  ASSERT_EQ(p.invoke("set_floating_enabled", {{"enabled", true}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(p.wait_for("floating", "document.querySelectorAll('.dock-pin').length === 2")) << p.text_of("floating");
  const auto open_pin = [&](const std::string& name, const std::string& worker) {
    ASSERT_TRUE(point_and_click("floating", ".dock-pin[title='" + name + "']"));
    ASSERT_TRUE(p.wait_for("floating-chat", "document.querySelector(\".dock-conversation[data-worker-id='" + worker +
                                                "'] .conversation-composer textarea\")"))
        << p.text_of("floating-chat");
  };
  open_pin("Grace", StandInServices::kGraceId);
  ASSERT_TRUE(point_and_click("floating-chat", ".conversation-composer textarea"));
  ASSERT_TRUE(p.wait_for("floating-chat", "document.activeElement?.matches('.conversation-composer textarea')"));
  xdotool("type --delay 20 'Ask Grace'");
  xdotool("key Return");
  ASSERT_TRUE(p.wait_for("floating-chat", "document.querySelector('.message.pending .message-problem')")) << p.text_of("floating-chat");
  xdotool("type --delay 20 'and then'");
  ASSERT_TRUE(eventually([&] { return unsent("floating-chat")["draft"] == "and then"; })) << unsent("floating-chat");
  open_pin("Lovelace", StandInServices::kLovelaceId);
  EXPECT_EQ(unsent("floating-chat"), Json({{"unsent", Json::array()}, {"draft", ""}}));
  open_pin("Grace", StandInServices::kGraceId);
  EXPECT_EQ(unsent("floating-chat"), Json({{"unsent", Json::array({Json::array({"Ask Grace", "Not sent"})})}, {"draft", "and then"}}));
  p.screenshot("conversation-kept-dock");

  // Window main's page loads again (its error screen's "Reload" does this): still there.
  ASSERT_TRUE(p.driver().switch_to("main"));
  run("location.reload()");
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('button.place-link') && !document.querySelector('.launch-screen')"));
  open_launch_plans();
  EXPECT_EQ(unsent("main"), Json({{"unsent", not_sent}, {"draft", "half a thought"}}));
}

// A draft of many thousand characters (a paste) written in window main reaches the dock's
// conversation window, which shows the same conversation, when the user turns to that window,
// not while they are still in main: laying it out there would hold main too.
TEST_F(ConversationStory, ALargeDraftReachesTheDocksConversationWindowWhenTheUserTurnsToIt) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_launch_plans();
  open_in_dock(StandInServices::kLaunchPlansId);
  ASSERT_TRUE(p.wait_for("floating-chat", "document.querySelector('.conversation-composer textarea')")) << p.text_of("floating-chat");

  // Back in main, the user pastes 50,000 characters copied elsewhere into the box.
  const std::string pasted = pasted_text(50'000);
  CopiedText copied(p.display(), pasted);
  ASSERT_TRUE(copied.ok());
  auto main = main_window();
  ASSERT_TRUE(main);
  xdotool("windowfocus --sync " + std::to_string(main->id));
  ASSERT_TRUE(p.driver().switch_to("main"));
  xdotool("mousemove " + on_screen(view()["fieldCentre"]) + " click 1");
  ASSERT_TRUE(p.wait_for("main", "document.hasFocus() && document.activeElement?.matches('.conversation-composer textarea')"));
  xdotool("key ctrl+v");
  ASSERT_TRUE(eventually([&] { return box_length("main") == 50'000; })) << box_length("main");
  std::this_thread::sleep_for(1500ms);  // past the pause after which a draft is stored
  EXPECT_EQ(box_length("floating-chat"), 0) << "the draft was laid out in the dock's window while the user was in main";

  // The user turns to the dock's conversation window: the draft is there.
  auto w = chat();
  ASSERT_TRUE(w);
  xdotool("windowfocus --sync " + std::to_string(w->id));
  EXPECT_TRUE(eventually([&] { return box_length("floating-chat") == 50'000; })) << box_length("floating-chat");
  EXPECT_TRUE(unsent("floating-chat")["draft"] == pasted);
  p.screenshot("conversation-large-draft-dock");
}

// The windows' shared storage has room for a few megabytes: a draft pasted in window main
// that does not fit beside another conversation's in the dock's conversation window is kept
// only while the window lasts, and the window says so above its box while the user can still
// copy it, until the other draft is emptied and this one is stored.
TEST_F(ConversationStory, ADraftTooLargeToKeepIsSaidAboveItsBoxUntilItFits) {
  constexpr std::size_t kPasted = 3'000'000;  // twice this is more than the storage holds
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_launch_plans();
  open_in_dock(StandInServices::kCharlesId);
  ASSERT_TRUE(p.wait_for("floating-chat", "document.querySelector('.conversation-composer textarea')")) << p.text_of("floating-chat");
  // The sentence above main's box.
  const auto note = [&] {
    p.driver().switch_to("main");
    return run("return document.querySelector('.conversation-draft-note').textContent");
  };
  // The user copies `size` characters elsewhere, clicks into window `label`'s box and pastes them.
  const auto paste = [&](const std::string& label, std::size_t size) {
    CopiedText copied(p.display(), pasted_text(size));
    ASSERT_TRUE(copied.ok());
    const auto w = label == "main" ? main_window() : chat();
    ASSERT_TRUE(w);
    xdotool("windowfocus --sync " + std::to_string(w->id));
    ASSERT_TRUE(point_and_click(label, ".conversation-composer textarea"));
    ASSERT_TRUE(p.wait_for(label, "document.hasFocus() && document.activeElement?.matches('.conversation-composer textarea')"));
    xdotool("key ctrl+v");
    ASSERT_TRUE(eventually([&] { return box_length(label) == size; }, 60s)) << box_length(label);
  };

  // A huge draft of the conversation with Charles, in the dock's conversation window: stored.
  paste("floating-chat", kPasted);
  const std::string stored_length =
      "return JSON.parse(localStorage.getItem(Object.keys(localStorage).find((k) => k.startsWith('workers-desktop:unsent:v1:') && k.endsWith(arguments[0]))) ?? 'null')?.draft.length ?? 0";
  ASSERT_TRUE(eventually([&] { return p.driver().execute(stored_length, {StandInServices::kCharlesId}) == kPasted; }));

  // Another in window main's "Launch plans": no room for it beside the first, and main says so
  // above the box, which still holds it to copy.
  paste("main", kPasted);
  ASSERT_TRUE(p.wait_for("main", "(document.querySelector('.conversation-draft-note')?.textContent ?? '') !== ''", 10s)) << note();
  EXPECT_EQ(note(), "This draft is too long to keep when Tavix closes. Copy it elsewhere so it isn\u2019t lost.");
  EXPECT_EQ(box_length("main"), kPasted);
  EXPECT_EQ(p.driver().execute(stored_length, {StandInServices::kLaunchPlansId}), 0);
  const std::string above_box = R"JS(
    const n = document.querySelector('.conversation-draft-note').getBoundingClientRect();
    const b = document.querySelector('.conversation-composer textarea').getBoundingClientRect();
    return n.top >= 0 && n.bottom <= b.top && b.top - n.bottom < 24 && b.bottom <= innerHeight && n.right <= innerWidth)JS";
  EXPECT_EQ(run(above_box), true);
  p.screenshot("conversation-draft-too-long");
  auto w = main_window();
  ASSERT_TRUE(w);
  xdotool("windowsize " + std::to_string(w->id) + " 920 600");
  ASSERT_TRUE(eventually([&] { return run("return innerHeight") == 600; }));
  EXPECT_TRUE(eventually([&] { return run(above_box) == true; }));
  // The engine lays the pasted text out again at the new width before it paints the box.
  std::this_thread::sleep_for(3s);
  p.screenshot("conversation-draft-too-long-small");

  // The user empties the draft in the dock's window: main's is stored, and its sentence goes.
  const auto dock_chat = chat();
  ASSERT_TRUE(dock_chat);
  xdotool("windowfocus --sync " + std::to_string(dock_chat->id));
  ASSERT_TRUE(point_and_click("floating-chat", ".conversation-composer textarea"));
  ASSERT_TRUE(p.wait_for("floating-chat", "document.hasFocus() && document.activeElement?.matches('.conversation-composer textarea')"));
  xdotool("key ctrl+a BackSpace");
  ASSERT_TRUE(eventually([&] { return box_length("floating-chat") == 0; }, 60s));
  EXPECT_TRUE(eventually([&] { return note() == ""; })) << note();
  EXPECT_EQ(p.driver().execute(stored_length, {StandInServices::kLaunchPlansId}), kPasted);
}

// What the user typed in window main's box just before choosing "Quit Tavix" in the tray is in
// the box after the next start in the same home: a short draft, and a pasted one of 12,000
// characters with a few keys typed after the paste, each with Quit chosen as soon as the box
// holds it, long before typing would have paused long enough for the draft to be stored.
TEST_F(ConversationStory, WhatWasTypedJustBeforeQuitIsInTheBoxAfterTheNextStart) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_launch_plans();

  const std::string pasted = pasted_text(12'000);
  CopiedText copied(p.display(), pasted);
  ASSERT_TRUE(copied.ok());
  const auto box_holds = [&](const std::string& text) {
    return p.wait_for("main", "document.querySelector('.conversation-composer textarea')?.value === " + Json(text).dump());
  };
  // The user clicks into the box and presses each step's keys, waiting until the box holds its
  // text; as soon as it holds the last one, they choose Quit. Then they start the program again.
  const auto write_and_quit = [&](const std::vector<std::pair<std::string, std::string>>& steps) {
    ASSERT_TRUE(tray().wait_item()) << "no tray icon";
    const Json quit = menu_entry(tray().menu_layout(), "Quit Tavix");
    ASSERT_TRUE(quit.is_object()) << tray().menu_layout().dump();
    const auto main = main_window();
    ASSERT_TRUE(main && main->pid > 0);
    xdotool("windowfocus --sync " + std::to_string(main->id));
    xdotool("mousemove " + on_screen(view()["fieldCentre"]) + " click 1");
    ASSERT_TRUE(p.wait_for("main", "document.activeElement?.matches('.conversation-composer textarea')"));
    for (const auto& [keys, text] : steps) {
      xdotool(keys);
      ASSERT_TRUE(box_holds(text)) << keys;
    }
    tray().click(quit["id"]);
    ASSERT_TRUE(wait_gone(static_cast<pid_t>(main->pid), 10s)) << "the program did not end";
    // The next start in the same home, with a panel of its own that the new icon registers with.
    tray_.reset();
    tray_ = std::make_unique<StatusWatcher>(p.bus_address());
    ASSERT_TRUE(p.start()) << p.error();
    ASSERT_TRUE(p.wait_for("main", "document.querySelector('button.place-link') && !document.querySelector('.launch-screen')"))
        << p.text_of("main");
    open_launch_plans();
    const Json draft = unsent("main")["draft"];
    EXPECT_TRUE(box_holds(steps.back().second))
        << "the box holds " << (draft.is_string() ? draft.get<std::string>().size() : 0) << " characters";
  };

  write_and_quit({{"type --delay 20 'Budget is final'", "Budget is final"}});
  p.screenshot("conversation-draft-after-quit");
  write_and_quit({{"key ctrl+a ctrl+v", pasted}, {"type --delay 20 ' TAIL'", pasted + " TAIL"}});
}

// The longest the page of the current window went without running its timers since the last
// call: a timer every 50 ms notes the largest gap between its turns.
constexpr const char* kLongestStall = R"JS(
  if (!window.__stall) {
    window.__stall = { last: performance.now(), worst: 0 };
    setInterval(() => {
      const now = performance.now();
      window.__stall.worst = Math.max(window.__stall.worst, now - window.__stall.last);
      window.__stall.last = now;
    }, 50);
  }
  const worst = window.__stall.worst;
  window.__stall.worst = 0;
  return Math.round(worst);
)JS";

// Anyone in a workspace can post a message of megabytes, and a web app can answer an action
// with one: window main shows the start of such a message, and refuses such an answer, without
// stalling. A stall here took seconds (the message) to minutes (the answer); the bound is far
// above what the page takes now. The whole message is saved as a text file named after its
// author.
TEST_F(ConversationStory, AHugeMessageIsShownCutAndAHugeAnswerRefusedWithoutStallingMain) {
  constexpr int kStallBoundMs = 2000;
  const std::string org = StandInServices::kWorkspaceId;
  const std::string channel = StandInServices::kLaunchPlansId;
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('button.place-link')")) << p.text_of("main");
  run(kLongestStall);

  // Five million characters of words, then a link.
  std::string huge;
  huge.reserve(5'000'100);
  while (huge.size() < 5'000'000) huge += "lorem ipsum dolor sit amet ";
  huge += "https://docs.example.test/end";
  // Its author's name holds a path's separator and a line break.
  p.services().add_message(org, channel, {{"author", {{"name", "Ops/Team\nNight shift"}, {"kind", "user"}}}, {"text", huge}});
  open_launch_plans();
  const std::string shown = "[...document.querySelectorAll('.message-text')].find((m) => m.textContent.startsWith('lorem ipsum'))";
  ASSERT_TRUE(p.wait_for("main", shown, 60s)) << p.text_of("main");
  std::this_thread::sleep_for(500ms);
  const Json stall = run(kLongestStall);
  std::cout << "[ measured ] window main's longest stall with the huge message: " << stall << " ms\n";
  ASSERT_LT(stall.get<int>(), kStallBoundMs);
  const Json length = run("return " + shown + ".textContent.length");
  EXPECT_LE(length.get<int>(), 20'001) << length;
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.message-cut')?.textContent.includes('of 5,000,051 characters')"))
      << p.text_of("main");
  ASSERT_TRUE(point_and_click("main", ".message-cut button", "Show more"));
  EXPECT_TRUE(p.wait_for("main", shown + ".textContent.length > 39000")) << run("return " + shown + ".textContent.length");
  p.screenshot("conversation-huge-message");

  // "Open the whole message" saves all of it in Downloads as a text file named after its
  // author, made safe; a second save is numbered before the extension.
  const auto downloads = p.dir() / "home" / "Downloads";
  for (const char* name : {"Message from Ops-Team Night shift.txt", "Message from Ops-Team Night shift (1).txt"}) {
    ASSERT_TRUE(point_and_click("main", ".message-cut button", "Open the whole message"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(downloads / name) && read_text(downloads / name).size() == huge.size(); }, 60s))
        << name;
    EXPECT_TRUE(read_text(downloads / name) == huge) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), std::filesystem::directory_iterator()), 2);

  // A 50 MB answer to a sent message: refused, and the message kept as not confirmed.
  p.services().answer_actions_with(Json{{"result", {{"message", {{"id", "big"}, {"text", std::string(50'000'000, 'x')}}}}}});
  run(kLongestStall);
  write("Budget is final");
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.message.pending .message-problem')?.textContent.includes('too large to read')", 60s))
      << p.text_of("main");
  const Json answer_stall = run(kLongestStall);
  std::cout << "[ measured ] window main's longest stall with the huge answer: " << answer_stall << " ms\n";
  EXPECT_LT(answer_stall.get<int>(), kStallBoundMs);
  EXPECT_EQ(run("return document.querySelector('.message.pending .message-meta .muted').textContent"), "Not confirmed");
  p.screenshot("conversation-huge-answer");
}

}  // namespace
}  // namespace e2e
