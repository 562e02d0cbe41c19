// Notifications and context menus on the simulated desktop, through the pages' command path.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "shell/sim/context_menu.h"
#include "shell/sim/notifications.h"

namespace workers::shell {
namespace {

using app::testing::AppTest;

// Starts the app before each test and reaches the simulated notification and context-menu services
// through the shell.
class DesktopOperations : public AppTest {
 protected:
  void SetUp() override { start(); }
  sim::SimNotifications& service() { return sim::notifications(sim); }
  sim::SimContextMenus& menus() { return sim::context_menus(sim); }
  std::vector<std::pair<std::string, Json>> events_of(const std::string& label) {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : sim.window(label)->events)
      if (e.first.rfind("workers://context-menu/", 0) == 0) out.push_back(e);
    return out;
  }
};

TEST_F(DesktopOperations, PermissionFollowsWhetherANotificationServiceRuns) {
  // Permission depends only on whether the service runs, and both windows get the same answers:
  // true and granted, or false and denied.
  for (bool running : {true, false}) {
    service().set_service(running);
    const Json state = running ? "granted" : "denied";
    for (const std::string window : {"main", "palette"}) {
      EXPECT_EQ(call("plugin:notification|is_permission_granted", Json::object(), window).value, Json(running));
      EXPECT_EQ(call("plugin:notification|request_permission", Json::object(), window).value, state);
      EXPECT_EQ(call("plugin:notification|permission_state", Json::object(), window).value, state);
    }
  }
}

TEST_F(DesktopOperations, NotifyHandsTheServicePlainTextEscapedOnlyWhereItReadsMarkup) {
  const std::string body = "<b>5 < 6</b> & \"it's\" <a href='x'>link</a>";
  // With a markup-reading service, the body's <, >, &, double and single quotes become entities.
  // With the second service it passes through unchanged, and the title is never escaped.
  service().set_service(true, /*reads_markup=*/true);
  auto sent = call("plugin:notification|notify", Json{{"options", {{"title", "Tom & <i>Jerry</i>"}, {"body", body}}}});
  ASSERT_TRUE(sent.ok) << sent.value;
  service().set_service(true, /*reads_markup=*/false);
  ASSERT_TRUE(call("plugin:notification|notify", Json{{"options", {{"title", "t"}, {"body", body}}}}).ok);
  // No body at all, or null, is an empty one; the page's other options are no error.
  ASSERT_TRUE(call("plugin:notification|notify", Json{{"options", {{"title", "only"}, {"icon", "x.png"}}}}).ok);
  ASSERT_TRUE(call("plugin:notification|notify", Json{{"options", {{"title", "nul"}, {"body", nullptr}}}}).ok);

  auto got = service().received();
  ASSERT_EQ(got.size(), 4u);
  // The summary is plain text to every service; only the body may be read as markup.
  EXPECT_EQ(got[0].title, "Tom & <i>Jerry</i>");
  EXPECT_EQ(got[0].body, "&lt;b&gt;5 &lt; 6&lt;/b&gt; &amp; &quot;it&apos;s&quot; &lt;a href=&apos;x&apos;&gt;link&lt;/a&gt;");
  EXPECT_EQ(got[1].body, body);
  EXPECT_EQ(got[2].body, "");
  EXPECT_EQ(got[3].body, "");
}

TEST_F(DesktopOperations, NotifyRefusesBadOptionsAndAMissingService) {
  const std::string cmd = "invalid args `options` for command `notification|notify`: ";
  // Refusals follow the order the options are read: options missing or not an object, then title
  // missing or not a string, then a body that is present but not a string.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), cmd + "expected an object"},
      {Json{{"options", "t"}}, cmd + "expected an object"},
      {Json{{"options", {{"body", "b"}}}}, cmd + "expected a string `title`"},
      {Json{{"options", {{"title", 5}}}}, cmd + "expected a string `title`"},
      {Json{{"options", {{"title", "t"}, {"body", Json::array()}}}}, cmd + "expected a string `body`"},
  };
  for (const auto& [args, error] : cases) {
    auto answer = call("plugin:notification|notify", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.value, Json(error)) << args;
  }
  // Even valid options fail once no service runs, and nothing reaches the service.
  service().set_service(false);
  auto answer = call("plugin:notification|notify", Json{{"options", {{"title", "t"}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("notifications are not available: no notification service is running"));
  EXPECT_TRUE(service().received().empty());
}

TEST_F(DesktopOperations, AChosenItemsIdGoesBackToTheCallingWindowAloneAndADismissalSendsNothing) {
  // Item text goes to the menu exactly as written, with its markup and underscore, and a separator
  // item needs no id.
  const Json items = Json::parse(R"([{"id": "pin", "text": "Pin _workers <b>or</b> conversations…"},
                                     {"separator": true}, {"id": "hide", "text": "Hide floating workers"}])");
  const std::string event = "workers://context-menu/1";
  auto popped = call("plugin:menu|popup", Json{{"items", items}, {"event", event}}, "palette");
  ASSERT_TRUE(popped.ok) << popped.value;
  ASSERT_EQ(menus().shown().size(), 1u);
  const sim::SimPopup shown = menus().shown()[0];
  EXPECT_EQ(shown.label, "palette");
  ASSERT_EQ(shown.items.size(), 3u);
  EXPECT_EQ(shown.items[0].text, "Pin _workers <b>or</b> conversations…");  // as written
  EXPECT_TRUE(shown.items[1].separator);
  // An id not on the menu is refused and sends no event.
  EXPECT_FALSE(menus().choose("nope"));

  ASSERT_TRUE(menus().choose("hide"));
  sim.settle();
  // The chosen id is sent as the payload of the event name the page gave, and only to the window
  // that opened the menu.
  EXPECT_EQ(events_of("palette"), (std::vector<std::pair<std::string, Json>>{{event, "hide"}}));
  EXPECT_TRUE(events_of("main").empty());
  EXPECT_FALSE(menus().choose("hide")) << "a menu reports one choice";

  ASSERT_TRUE(call("plugin:menu|popup", Json{{"items", items}, {"event", "workers://context-menu/2"}}, "main").ok);
  // Dismissing without a choice sends no event.
  menus().dismiss();
  sim.settle();
  EXPECT_TRUE(events_of("main").empty());
}

TEST_F(DesktopOperations, PopupRefusesMalformedItems) {
  const std::string items_error =
      "invalid args `items` for command `menu|popup`: expected {id, text} with a non-empty string id and a string "
      "text, or {separator: true}";
  // An empty array and non-object items each have their own message. A missing or empty id,
  // non-string text and a separator set to false all share the item message.
  const std::pair<Json, std::string> cases[] = {
      {Json::array(), "invalid args `items` for command `menu|popup`: expected a non-empty array"},
      {Json::array({"Copy"}), "invalid args `items` for command `menu|popup`: expected objects"},
      {Json::array({{{"text", "Copy"}}}), items_error},
      {Json::array({{{"id", ""}, {"text", "Copy"}}}), items_error},
      {Json::array({{{"id", "c"}, {"text", 3}}}), items_error},
      {Json::array({{{"separator", false}}}), items_error},
  };
  for (const auto& [items, error] : cases) {
    auto answer = call("plugin:menu|popup", Json{{"items", items}, {"event", "workers://context-menu/x"}});
    EXPECT_FALSE(answer.ok) << items;
    EXPECT_EQ(answer.value, Json(error)) << items;
  }
  // A valid item list without an event name is refused, and no refused call ever shows a menu.
  auto no_event = call("plugin:menu|popup", Json{{"items", Json::array({{{"id", "c"}, {"text", "Copy"}}})}});
  EXPECT_EQ(no_event.value, Json("invalid args `event` for command `menu|popup`: missing"));
  EXPECT_TRUE(menus().shown().empty());
}

}  // namespace
}  // namespace workers::shell
